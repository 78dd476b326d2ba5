// The simulator keeps the platform's contracts: the UI-thread rule, virtual
// time, close requests that the handler may refuse, and a loop that ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/app.h"
#include "platform/services.h"
#include "platform/window.h"
#include "sim/sim.h"

namespace {

using platform::App;
using platform::Duration;

// Builds and runs a bare application on the simulator; `setup` runs as its
// setup hook and `on_window` as its window-event handler.
void start_app(platform::sim::Harness& h, std::function<platform::Result<void>(const App&)> setup,
               std::function<void(const platform::Window&, platform::WindowEvent&)> on_window = {}) {
    // A failed build throws with the error's debug text, so a misconfigured test fails loudly
    // instead of running no loop.
    h.start([setup, on_window] {
        platform::Builder builder;
        platform::set_app_handlers(builder, {nullptr, setup, on_window});
        platform::AppContext context;
        context.config.identifier = "org.example.test";
        auto app = platform::build_app(std::move(builder), std::move(context));
        if (!app) throw std::runtime_error(app.error().debug);
        platform::run_event_loop(app.value());
    });
}

// Windows start hidden, so any visibility seen later comes from an explicit show.
platform::WindowOptions window_options(std::string label) {
    platform::WindowOptions o;
    o.label = std::move(label);
    o.start = platform::StartPage::app("index.html");
    o.visible = false;
    return o;
}

TEST(Simulator, RequestsFromOtherThreadsArePostedToTheUiThreadInOrder) {
    platform::sim::Harness h;
    start_app(h, [](const App& app) {
        return create_webview_window(app, window_options("w")).ok() ? platform::success()
                                                                    : platform::Error("no window");
    });
    std::atomic<bool> visible_while_busy{true};
    // The UI thread is held busy for 50 ms while the worker posts show, focus and hide. No show
    // may have run by the end, since posted requests wait for the UI thread.
    h.ui([&] {
        auto app = *platform::running_app();
        platform::spawn_async_task(app, [app] {
            auto w = *get_webview_window(app, "w");
            (void)show_window(w);
            (void)focus_window(w);
            (void)hide_window(w);
        });
        // The worker's requests wait until the UI thread is free again.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Either a visible window or a logged show_window line would count as the show having run
        // early.
        visible_while_busy = h.sim().window("w")->visible || !h.sim().lines("show_window").empty();
    });
    // Settling lets the posted requests run before anything is checked.
    h.settle();
    EXPECT_FALSE(visible_while_busy);
    EXPECT_EQ(h.sim().lines("show_window").size(), 1u);
    auto records = h.sim().records();
    std::vector<std::string> ops;
    // The records are kept only for "w", with its creation left out, so the remaining order is
    // exactly the worker's call order.
    for (const auto& r : records)
        if (r.target == "w" && r.op != "create_window") ops.push_back(r.op);
    EXPECT_EQ(ops, (std::vector<std::string>{"show_window", "focus_window", "hide_window"}));
    EXPECT_FALSE(h.sim().window("w")->visible);
}

TEST(Simulator, RequestsOnTheUiThreadTakeEffectAtOnce) {
    platform::sim::Harness h;
    // Setup runs on the UI thread, so show_window is carried out directly and the window is
    // already visible when the test checks it.
    start_app(h, [](const App& app) {
        auto w = create_webview_window(app, window_options("w"));
        if (!w) return platform::Result<void>(w.take_error());
        (void)show_window(*w);
        // Carried out before the call returned.
        if (!platform::backend().window_exists("w")) return platform::Result<void>(platform::Error("missing"));
        return platform::success();
    });
    EXPECT_TRUE(h.sim().window("w")->visible);
}

TEST(Simulator, SleepsRunOnVirtualTime) {
    platform::sim::Harness h;
    std::atomic<int> woke{0};
    start_app(h, [&woke](const App& app) {
        platform::spawn_async_task(app, [&woke] {
            // The sleep is 21600 s of virtual time, which advances only through h.advance.
            platform::thread_sleep(Duration::seconds(21600));
            woke = 1;
            platform::thread_sleep(Duration::millis(100));
            woke = 2;
        });
        return platform::success();
    });
    auto start = platform::monotonic_now();
    // Advancing 21599 s leaves one second to go, so the worker has not woken. The next single
    // second wakes it.
    h.advance(Duration::seconds(21599));
    EXPECT_EQ(woke, 0);
    h.advance(Duration::seconds(1));
    EXPECT_EQ(woke, 1);
    h.advance(Duration::millis(100));
    EXPECT_EQ(woke, 2);
    // The elapsed time totals 21600 s plus 100 ms, written as seconds and nanoseconds.
    EXPECT_EQ(platform::monotonic_elapsed(start), (Duration{21600, 100'000'000}));
    // An instant in the future has no elapsed time yet.
    auto later = platform::Instant{start.secs + 50000, 0};
    EXPECT_EQ(platform::monotonic_elapsed(later), Duration{});
}

TEST(Simulator, CloseRequestsReachTheHandlerWhichMayRefuseThem) {
    platform::sim::Harness h;
    start_app(
        h,
        [](const App& app) {
            for (const char* label : {"keep", "other"})
                if (!create_webview_window(app, window_options(label)))
                    return platform::Result<void>(platform::Error("no window"));
            return platform::success();
        },
        [](const platform::Window& w, platform::WindowEvent& e) {
            // Only "keep" refuses its close request.
            if (e.kind == platform::WindowEventKind::CloseRequested && w.label() == "keep")
                platform::prevent_window_close(e);
        });
    // request_close reports whether the window closed: "keep" refuses, "other" closes.
    EXPECT_FALSE(h.ui([&] { return h.sim().request_close("keep"); }));
    EXPECT_TRUE(h.ui([&] { return h.sim().request_close("other"); }));
    // A page's close goes the same way as the system's.
    h.ui([&] { (void)close_window(*get_webview_window(*platform::running_app(), "keep")); });
    EXPECT_TRUE(h.sim().window("keep").has_value());
    EXPECT_FALSE(h.sim().window("other").has_value());
}

TEST(Simulator, RequestsAfterTheLoopHasEndedFail) {
    platform::sim::Harness h;
    start_app(h, [](const App& app) {
        return create_webview_window(app, window_options("w")).ok() ? platform::success()
                                                                    : platform::Error("no window");
    });
    auto app = *platform::running_app();
    // The exit code 3 is passed on to the harness.
    h.ui([app] { platform::exit_app(app, 3); });
    h.settle();
    EXPECT_EQ(h.exit_code(), 3);
    auto parsed = platform::url::parse_url("https://example.org/");
    // Once the loop has ended, window requests fail with a message instead of waiting for a loop
    // that will never run.
    auto nav = navigate_webview(platform::Window(app, "w"), *parsed);
    ASSERT_FALSE(nav.ok());
    EXPECT_EQ(nav.error().message, "the event loop is not running");
}

}  // namespace
