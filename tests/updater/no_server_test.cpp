// A start without any usable server: no start-up update, and every later
// check ends silently.
#include "updater_state.h"
#include "updater_support.h"

namespace {

TEST(UpdateCheckWithoutServer, EveryCheckEndsSilently) {
    platform::sim::Config config;
    tovel_test::TempDir home;
    config.roaming_data_dir = home.path() / "roaming";
    config.local_data_dir = home.path() / "local";
    platform::sim::Harness h(config);
    h.start(tovel_desktop::run_app);
    auto app = *platform::running_app();
    // No launch window and no start-up task: its record keeps its first values.
    EXPECT_FALSE(h.sim().window("updater").has_value());
    EXPECT_EQ(platform::lookup_state<tovel_desktop::updater::Startup>(app).progress.copy(),
              tovel_desktop::updater::StartupStatus{});
    // The background loop runs all the same.
    h.advance(platform::Duration::seconds(21'600 * 2));
    h.ui([&] { h.sim().menu_event("check-updates"); });
    h.settle();
    EXPECT_TRUE(h.sim().lines("http_get").empty());
    EXPECT_TRUE(h.sim().toasts().empty());
    EXPECT_EQ(h.sim().stderr_text(), "");
    EXPECT_EQ(h.sim().exit_code(), std::nullopt);
}

}  // namespace
