// The program entry on the simulator: what it registers, in which order, and
// how a later start ends.
#include <gtest/gtest.h>

#include "client_fixture.h"
#include "core/app_core.h"
#include "handoff_state.h"
#include "platform/plugins.h"
#include "program.h"
#include "server_state.h"
#include "sim/sim.h"
#include "tray_state.h"
#include "updater_state.h"

namespace {

using platform::sim::Harness;

const std::vector<std::string> kComponentOrder = {"core",         "single-instance", "deep-link", "window-state",
                                                  "notification", "updater",         "process",   "opener"};

TEST(ProgramEntry, RegistersComponentsRecordsAndHandlersInOrder) {
    Harness h;
    h.start(tovel_desktop::run_app);
    ASSERT_TRUE(h.sim().loop_started());
    EXPECT_EQ(h.sim().components(), kComponentOrder);

    auto app = platform::running_app();
    ASSERT_TRUE(app.has_value());
    // The entry's four records in order; the setup hook adds the tray's.
    EXPECT_EQ(platform::state_store(*app).type_names(),
              (std::vector<std::string>{"tovel_desktop::server::ServerState", "tovel_desktop::updater::PendingUpdate",
                                        "tovel_desktop::updater::Startup", "tovel_desktop::handoff::Handoff",
                                        "tovel_desktop::tray::RestartMenuItem"}));

    const auto* ws = platform::window_state_options(*app);
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->state_flags, 39u);
    EXPECT_EQ(ws->denylist, (std::set<std::string>{"updater"}));
    EXPECT_EQ(ws->skip_initial_state, (std::set<std::string>{"main"}));
    EXPECT_EQ(ws->filename, ".window-state.json");

    const auto& handlers = app->core().handlers;
    EXPECT_TRUE(handlers.command && handlers.setup && handlers.window_event);
    EXPECT_EQ(h.sim().exit_code(), std::nullopt);
}

TEST(ProgramEntry, RecordsStartEmpty) {
    EXPECT_EQ(tovel_desktop::server::ServerState{}.get(), std::nullopt);
    Harness h;
    h.start(tovel_desktop::run_app);
    auto app = *platform::running_app();
    EXPECT_EQ(platform::lookup_state<tovel_desktop::handoff::Handoff>(app).pending.copy(), std::nullopt);
    auto& startup = platform::lookup_state<tovel_desktop::updater::Startup>(app);
    // The start-up update has begun its check (the simulated network holds
    // the request), so only the phase has moved on.
    auto expected = tovel_desktop::updater::StartupStatus{};
    EXPECT_EQ(expected.phase, "");
    expected.phase = "checking";
    EXPECT_EQ(startup.progress.copy(), expected);
    EXPECT_FALSE(startup.main_page_loaded.load(std::memory_order_relaxed));
    EXPECT_FALSE(platform::lookup_state<tovel_desktop::updater::PendingUpdate>(app).staged.copy().has_value());
    // A record of a registered type is not replaced.
    EXPECT_FALSE(platform::manage_state<tovel_desktop::server::ServerState>(app));
}

struct NeverRegistered {};

TEST(ProgramEntry, LookingUpAnUnregisteredTypeEndsTheProcess) {
    // With folders of its own, so that standard error holds the lookup's
    // message alone.
    tovel_test::ClientFixture f;
    Harness& h = f.h;
    f.start();
    // The tolerant lookup gives nothing.
    EXPECT_EQ(platform::try_lookup_state<NeverRegistered>(*platform::running_app()), nullptr);
    std::optional<int> code;
    try {
        platform::lookup_state<NeverRegistered>(*platform::running_app());
    } catch (const platform::sim::ProcessExit& exit) {
        code = exit.code;
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(h.sim().stderr_text(), "state not managed for type (anonymous namespace)::NeverRegistered\n");
}

TEST(ProgramEntry, ALaterStartHandsOverAndEndsWithZero) {
    struct Case {
        bool reachable;
        const char* refusal;  // the running instance's failure once reached
        std::size_t attempts;
        const char* record;
        const char* stderr_text;
    };
    for (const Case& c :
         {Case{true, nullptr, 1, "hand_over", ""},
          Case{false, nullptr, 40, "hand_over_failed",
               "cannot hand over to the running instance: not reached in 40 tries\n"},
          // Reached but refused or unanswered: no further tries.
          Case{true, "no answer within 2 s", 1, "hand_over_refused",
               "cannot hand over to the running instance: no answer within 2 s\n"}}) {
        platform::sim::Config config;
        config.other_instance_running = true;
        config.other_instance_reachable = c.reachable;
        if (c.refusal) config.failures["hand_over_to_primary"] = c.refusal;
        config.args = {"tovel-desktop", "tovel://auth?code=abc&state=def"};
        config.cwd = "/tmp/somewhere";
        Harness h(config);
        h.start(tovel_desktop::run_app);
        if (!c.reachable) {
            // 40 attempts with 39 pauses of 25 ms between them, then the end.
            h.advance(platform::Duration::millis(974));
            EXPECT_EQ(h.exit_code(), std::nullopt);
            h.advance(platform::Duration::millis(1));
        }
        EXPECT_EQ(h.exit_code(), 0) << c.record;
        auto attempts = h.sim().lines(c.record);
        ASSERT_EQ(attempts.size(), c.attempts) << c.record;
        EXPECT_EQ(attempts.front(),
                  std::string(c.record) +
                      " org.tovel.desktop tovel-desktop tovel://auth?code=abc&state=def cwd=/tmp/somewhere");
        EXPECT_EQ(h.sim().records().back().line(), "exit_process 0");
        EXPECT_EQ(h.sim().stderr_text(), c.stderr_text) << c.record;
        // Nothing else initialized, and nothing was created.
        EXPECT_EQ(h.sim().components(), (std::vector<std::string>{"core"})) << c.record;
        EXPECT_FALSE(h.sim().loop_started()) << c.record;
        for (const auto& line : h.sim().lines()) EXPECT_TRUE(line.rfind("create_", 0) != 0) << line;
    }
}

TEST(ProgramEntry, AFailedBuildEndsWithItsDiagnostic) {
    platform::sim::Config config;
    config.fail_event_loop = true;
    Harness h(config);
    h.start(tovel_desktop::run_app);
    EXPECT_EQ(h.exit_code(), 1);
    EXPECT_EQ(h.sim().stderr_text(),
              "failed to start Tovel: Runtime(CreateEventLoop(\"the simulated event loop cannot be created\"))\n");
    EXPECT_TRUE(h.sim().lines("create_window").empty());
}

}  // namespace
