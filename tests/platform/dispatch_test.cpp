// The bridge's dispatcher outlives a handler that throws: the call is
// refused with a plain text and the client runs on.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/app.h"
#include "platform/command.h"
#include "sim/sim.h"

namespace {

// The page address every simulated call comes from.
const char* const kLocal = "http://tovel.localhost/index.html";

// Each name here is granted access in start. Only "exits" is left out of the table test, since it
// ends the client.
const char* const kCommands[] = {"throws_runtime_error", "throws_bad_alloc", "throws_int",
                                 "answers_then_throws",  "answers",          "exits"};

// Dispatches on the command name. Most branches throw something different: a std::exception
// subclass, std::bad_alloc, or an int that is no exception class. Unknown names return false.
bool throwing_handlers(platform::Invocation& call) {
    const std::string& name = call.name();
    if (name == "throws_runtime_error") throw std::runtime_error("the handler broke");
    if (name == "throws_bad_alloc") throw std::bad_alloc();
    if (name == "throws_int") throw 42;
    if (name == "answers_then_throws") {
        // Answering before the throw lets the test check that the call keeps its first answer and
        // the failure is still logged.
        call.resolve("1");
        throw std::runtime_error("after the answer");
    }
    if (name == "answers") {
        call.resolve("2");
        return true;
    }
    if (name == "exits") platform::exit_app(call.app(), 3);
    return false;
}

// Runs the client inside the harness: builds an app whose command handler is throwing_handlers,
// grants every command, and enters the event loop.
void start(platform::sim::Harness& h) {
    h.start([] {
        platform::Builder builder;
        platform::set_app_handlers(
            builder, {throwing_handlers, [](const platform::App&) { return platform::success(); }, nullptr});
        platform::AppContext context;
        // Every command in kCommands gets the same access entry, naming "main", the window the
        // tests call from.
        for (const char* command : kCommands) context.access.allowed[command] = {{true, "", {"main"}, {}}};
        auto app = platform::build_app(std::move(builder), std::move(context));
        platform::run_event_loop(app.value());
    });
}

// A throwing handler's call fails with the JSON string "Command <name> failed". The log line
// carries what() when the exception has one, "an exception of unknown type" otherwise.
TEST(Dispatch, AThrowingHandlersCallIsRefusedAndTheClientRunsOn) {
    platform::sim::Harness h;
    start(h);
    struct Row {
        const char* command;
        bool ok;
        const char* answer;
        const char* logged;  // the line on standard error, or empty
    };
    const Row rows[] = {
        {"throws_runtime_error", false, "\"Command throws_runtime_error failed\"",
         "command throws_runtime_error failed: the handler broke\n"},
        {"throws_bad_alloc", false, "\"Command throws_bad_alloc failed\"",
         "command throws_bad_alloc failed: std::bad_alloc\n"},
        {"throws_int", false, "\"Command throws_int failed\"",
         "command throws_int failed: an exception of unknown type\n"},
        // Answered once, and only once, before it threw.
        {"answers_then_throws", true, "1", "command answers_then_throws failed: after the answer\n"},
        {"answers", true, "2", ""},
    };
    for (const auto& row : rows) {
        // Only the standard-error text written during this one call is compared, by skipping what
        // was there before.
        const std::string before = h.sim().stderr_text();
        auto answer = h.ui([&] { return h.sim().call("main", kLocal, row.command); });
        EXPECT_EQ(answer.ok, row.ok) << row.command;
        EXPECT_EQ(answer.json, row.answer) << row.command;
        EXPECT_EQ(h.sim().stderr_text().substr(before.size()), row.logged) << row.command;
        // No exit code means the client is still running after each failing call.
        EXPECT_EQ(h.exit_code(), std::nullopt) << row.command;
    }
}

TEST(Dispatch, AHandlerThatEndsTheProcessStillEndsIt) {
    platform::sim::Harness h;
    start(h);
    h.ui([&] { h.sim().call("main", kLocal, "exits"); });
    // The code given to exit_app reaches the process exit, and the exit is not logged as a
    // failure.
    EXPECT_EQ(h.exit_code(), 3);
    EXPECT_EQ(h.sim().stderr_text(), "");
}

}  // namespace
