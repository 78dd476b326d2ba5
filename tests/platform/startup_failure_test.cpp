// How the framework ends a start that cannot go on.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

#include "platform/app.h"
#include "platform/plugins.h"
#include "sim/sim.h"

namespace {

// Asks pthread for the attributes of the calling thread and returns their stack size; called from
// make_context, it measures the thread that build_context_on_thread runs the factory on.
std::size_t current_stack_size() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

// Written by make_context on the context thread and read by the tests on the main thread once
// build_context_on_thread has returned.
std::size_t g_stack_size = 0;
pthread_t g_context_thread;

// Records which thread runs it and that thread's stack size, then returns a context with a marker
// identifier, so the test can tell the returned context came from this factory.
platform::AppContext make_context(std::unique_ptr<platform::AssetProvider> assets) {
    g_stack_size = current_stack_size();
    g_context_thread = pthread_self();
    platform::AppContext context;
    context.assets = std::move(assets);
    context.config.identifier = "made-on-its-own-thread";
    return context;
}

// 8u * 1024 * 1024 is 8388608 bytes, and the thread check fails if the factory ran on the test's
// own thread.
TEST(ContextThread, BuildsTheContextOnItsOwnEightMebibyteThread) {
    auto context = platform::build_context_on_thread(nullptr, &make_context);
    EXPECT_EQ(context.config.identifier, "made-on-its-own-thread");
    EXPECT_GE(g_stack_size, 8u * 1024 * 1024);
    EXPECT_FALSE(pthread_equal(g_context_thread, pthread_self()));
}

// Reads the VmSize line of /proc/self/status, which is given in KiB, and returns bytes: 123456
// gives 126418944. Returns 0 when no VmSize key is found.
std::size_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

void build_context_without_room_for_its_stack() {
    // Leave too little address space for an 8 MiB stack.
    rlimit limit{};
    // The cap is the address space already mapped plus 2 MiB, so the 8 MiB stack cannot be mapped.
    // This runs in the death-test child, so the parent keeps its own limit.
    limit.rlim_cur = mapped_bytes() + 2 * 1024 * 1024;
    limit.rlim_max = RLIM_INFINITY;
    setrlimit(RLIMIT_AS, &limit);
    platform::build_context_on_thread(nullptr, &make_context);
}

// The regex requires the whole stderr to be exactly this one line, with the system's reason and
// error number, and the exit code to be 1.
TEST(ContextThreadDeathTest, AThreadThatCannotBeCreatedEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_context_without_room_for_its_stack(), ::testing::ExitedWithCode(1),
                "^unable to create thread with 8MiB stack: .+ \\(os error [0-9]+\\)\n$");
}

// fail_event_loop makes the simulator refuse to create its event loop. failing_plugin, when set,
// names a plugin whose initializer returns an error, and debug is the diagnostic text that error
// must carry.
struct BuildCase {
    const char* name;
    bool fail_event_loop;
    const char* failing_plugin;
    std::string debug;
};

TEST(BuildApp, ReportsAFailedBuildWithItsDiagnosticDescription) {
    const BuildCase cases[] = {
        {"event loop", true, nullptr, R"(Runtime(CreateEventLoop("the simulated event loop cannot be created")))"},
        {"component", false, "opener", R"(PluginInitialization("opener", "no \"handler\" here"))"},
    };
    for (const auto& c : cases) {
        platform::sim::Config config;
        config.fail_event_loop = c.fail_event_loop;
        platform::sim::Harness h(config);
        // Set inside the start callback only when build_app fails, so the ASSERT below catches a
        // build that succeeded.
        std::optional<platform::Error> error;
        h.start([&] {
            platform::Builder builder;
            platform::register_plugin(builder, platform::deep_link_plugin());
            if (c.failing_plugin)
                platform::register_plugin(builder,
                                          {c.failing_plugin, [](const platform::App&, std::string_view) {
                                               return platform::Result<void>(platform::Error("no \"handler\" here"));
                                           }});
            platform::register_plugin(builder, platform::process_plugin());
            auto app = platform::build_app(std::move(builder), platform::AppContext{});
            if (!app) error = app.error();
        });
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_EQ(error->debug, c.debug) << c.name;
        // Nothing after the failing step initializes.
        for (const auto& component : h.sim().components()) EXPECT_NE(component, "process") << c.name;
    }
}

// The middle handler returns an error, and the expected output shows it reported as the setup
// hook's failure, with exit code 1, once the event loop runs.
TEST(SetupHook, AFailedSetupEndsTheProcessWithItsMessage) {
    platform::sim::Harness h;
    h.start([] {
        platform::Builder builder;
        platform::set_app_handlers(builder, {nullptr,
                                             [](const platform::App&) {
                                                 return platform::Result<void>(platform::Error("the grant failed"));
                                             },
                                             nullptr});
        auto app = platform::build_app(std::move(builder), platform::AppContext{});
        platform::run_event_loop(app.value());
    });
    EXPECT_EQ(h.exit_code(), 1);
    EXPECT_EQ(h.sim().stderr_text(), "Failed to setup app: error encountered during setup hook: the grant failed\n");
}

}  // namespace
