// The framework's own window commands, as pages call them through the bridge.
#include <gtest/gtest.h>

#include "platform/app.h"
#include "platform/window.h"
#include "sim/sim.h"

namespace {

using platform::App;

// Calls from this page address are admitted by the access entries in both tests. The same path
// over https, and text that is not a URL, are refused as "not allowed by ACL".
const char* const kLocal = "http://tovel.localhost/index.html";

// A bare application whose local pages in every window may call every
// window command, with a resizable "main" and a fixed-size "fixed" window.
void start(platform::sim::Harness& h, std::vector<std::string>* window_events) {
    // The application is built and run inside this lambda, which the harness starts. The close
    // handler writes through window_events, a pointer, so what it records lands in the test's own
    // vector.
    h.start([window_events] {
        platform::Builder builder;
        platform::set_app_handlers(
            builder,
            {nullptr,
             [](const App& app) {
                 // The windows are created in the order "main", then "fixed". get_all_windows
                 // later answers in that same order.
                 for (bool fixed : {false, true}) {
                     platform::WindowOptions o;
                     o.label = fixed ? "fixed" : "main";
                     o.title = fixed ? "Fixed" : "Main";
                     // Only "main" may be resized or maximized. The rows rely on this to show that
                     // toggling "fixed" leaves is_maximized false.
                     o.resizable = o.maximizable = !fixed;
                     // A failed creation ends setup with that window's error, and any window not
                     // yet created is never attempted.
                     if (auto w = create_webview_window(app, o); !w) return platform::Result<void>(w.take_error());
                 }
                 return platform::success();
             },
             [window_events](const platform::Window& w, platform::WindowEvent& e) {
                 // Only close requests are recorded. Every other window event passes through
                 // untouched.
                 if (e.kind != platform::WindowEventKind::CloseRequested) return;
                 window_events->push_back("close requested " + w.label());
                 // Refusing the request keeps "main" open, so the checks after the table can still
                 // find it, minimized.
                 if (w.label() == "main") platform::prevent_window_close(e);
             }});
        platform::AppContext context;
        // Each command gets one access entry whose window list is "*", so both windows may call
        // it. "activity_name" is admitted here yet still answered as unsupported, so admission and
        // support are decided apart.
        for (const char* command : {"close", "minimize", "toggle_maximize", "internal_toggle_maximize",
                                    "start_dragging", "is_maximized", "title", "inner_size", "get_all_windows",
                                    "activity_name", "primary_monitor"})
            context.access.allowed[std::string("plugin:window|") + command] = {{true, "", {"*"}, {}}};
        auto app = platform::build_app(std::move(builder), std::move(context));
        // value() assumes the build succeeded; a failed build is not handled here.
        platform::run_event_loop(app.value());
    });
}

TEST(WindowCommands, ActOnTheCallingWindow) {
    std::vector<std::string> events;
    platform::sim::Harness h;
    start(h, &events);
    // Each call runs on the UI thread through h.ui. It names the calling window and the page, and
    // prefixes the command with the window plugin's namespace.
    auto call = [&](const char* window, const char* command) {
        return h.ui([&] { return h.sim().call(window, kLocal, std::string("plugin:window|") + command); });
    };
    struct Row {
        const char* window;
        const char* command;
        bool ok;
        const char* answer;
    };
    // The rows run in order and each depends on the state the earlier ones left. For example, the
    // second is_maximized on "main" answers "true" only because toggle_maximize ran just before
    // it, and the third answers "false" after internal_toggle_maximize undoes it.
    const Row rows[] = {
        {"main", "is_maximized", true, "false"},
        {"main", "toggle_maximize", true, "null"},
        {"main", "is_maximized", true, "true"},
        {"main", "internal_toggle_maximize", true, "null"},
        {"main", "is_maximized", true, "false"},
        // A window that cannot be maximized stays as it is.
        {"fixed", "toggle_maximize", true, "null"},
        {"fixed", "internal_toggle_maximize", true, "null"},
        {"fixed", "is_maximized", true, "false"},
        {"main", "title", true, "\"Main\""},
        {"main", "get_all_windows", true, "[\"main\",\"fixed\"]"},
        {"main", "primary_monitor", true,
         R"({"name":"Simulated 1","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},"scaleFactor":1})"},
        {"main", "activity_name", false, "\"Command plugin:window|activity_name is not supported by this build\""},
        {"main", "minimize", true, "null"},
        {"main", "start_dragging", true, "null"},
        // close is a close request: "main" refuses it, "fixed" closes.
        {"main", "close", true, "null"},
        {"fixed", "close", true, "null"},
    };
    // Each failure message names the window and command, so a broken row can be told apart from
    // its neighbours.
    for (const auto& row : rows) {
        auto answer = call(row.window, row.command);
        EXPECT_EQ(answer.ok, row.ok) << row.window << " " << row.command;
        EXPECT_EQ(answer.json, row.answer) << row.window << " " << row.command;
    }
    // Both close requests reach the handler, in call order, even though only "fixed" actually
    // closes.
    EXPECT_EQ(events, (std::vector<std::string>{"close requested main", "close requested fixed"}));
    EXPECT_TRUE(h.sim().window("main").has_value());
    EXPECT_TRUE(h.sim().window("main")->minimized);
    EXPECT_FALSE(h.sim().window("fixed").has_value());
    // start_dragging leaves one simulator line naming the calling window.
    EXPECT_EQ(h.sim().lines("start_dragging_window"), std::vector<std::string>{"start_dragging_window main"});
    // Four toggle calls were made but only two lines are expected, so neither toggle on the
    // non-maximizable "fixed" window produced a toggle line.
    EXPECT_EQ(h.sim().lines("toggle_maximize_window").size(), 2u);
}

TEST(Dispatch, RoutesAdmittedCallsAndAnswersUnknownNames) {
    platform::sim::Harness h;
    std::vector<std::string> seen;
    h.start([&seen] {
        platform::Builder builder;
        // The program's dispatcher records every name it is handed. It answers "known" with 42 and
        // returns false for anything else; the framework then answers "Command ... not found".
        platform::set_app_handlers(builder, {[&seen](platform::Invocation& call) {
                                                 seen.push_back(call.name());
                                                 if (call.name() != "known") return false;
                                                 call.resolve("42");
                                                 return true;
                                             },
                                             nullptr, nullptr});
        platform::AppContext context;
        // These entries admit only the window "main". "plugin:event|listen" is admitted but still
        // answered as unsupported, and it never reaches the dispatcher.
        for (const char* key : {"known", "mystery", "plugin:event|listen"})
            context.access.allowed[key] = {{true, "", {"main"}, {}}};
        auto app = platform::build_app(std::move(builder), std::move(context));
        platform::run_event_loop(app.value());
    });
    struct Row {
        const char* window;
        const char* page;
        const char* name;
        bool ok;
        const char* answer;
    };
    // The first three rows pass access and differ in how they are answered. The rest are refused
    // by access because the name is not listed, the window is not "main", or the page does not
    // match.
    const Row rows[] = {
        {"main", kLocal, "known", true, "42"},
        {"main", kLocal, "mystery", false, "\"Command mystery not found\""},
        {"main", kLocal, "plugin:event|listen", false, "\"Command plugin:event|listen is not supported by this build\""},
        {"main", kLocal, "unlisted", false, "\"Command unlisted not allowed by ACL\""},
        {"other", kLocal, "known", false, "\"Command known not allowed by ACL\""},
        {"main", "https://tovel.localhost/index.html", "known", false, "\"Command known not allowed by ACL\""},
        {"main", "not a url", "known", false, "\"Command known not allowed by ACL\""},
    };
    for (const auto& row : rows) {
        auto answer = h.ui([&] { return h.sim().call(row.window, row.page, row.name); });
        EXPECT_EQ(answer.ok, row.ok) << row.name << " from " << row.page;
        EXPECT_EQ(answer.json, row.answer) << row.name << " from " << row.page;
    }
    // Only admitted calls of the program's names reach its dispatcher.
    EXPECT_EQ(seen, (std::vector<std::string>{"known", "mystery"}));
}

// Answering one invocation twice ends the process with exit code 1 and a message naming the
// command.
TEST(CommandAnswersDeathTest, ASecondAnswerEndsTheProcess) {
    // The "threadsafe" style runs the death test in a freshly started copy of the test binary,
    // rather than a bare fork of a process that may already run other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::Invocation call(platform::App(nullptr), "app_version", {}, "main", "main", "", nullptr);
            call.resolve("\"0.3.6\"");
            call.reject("\"again\"");
        },
        ::testing::ExitedWithCode(1), "a command call was answered twice: app_version\n");
}

}  // namespace
