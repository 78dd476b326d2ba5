// Start-up as the user sees it: which windows exist, where they are, and
// what the tray holds.
#include "client_fixture.h"
#include "server_state.h"
#include "tray_state.h"

namespace {

using tovel_test::ClientFixture;

// With no saved server file, start-up points the hidden main window at the default server and
// shows only the launch window. It also leaves the server file unwritten and the app running.
TEST(Setup, WithoutServerFileUsesTheDefaultServerBehindTheLaunchWindow) {
    ClientFixture f;
    f.start();
    auto main = f.sim().window("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->url, "https://tovel.example/channels/me");
    EXPECT_FALSE(main->visible);
    EXPECT_FALSE(main->decorations);
    auto launch = f.sim().window("updater");
    ASSERT_TRUE(launch.has_value());
    EXPECT_TRUE(launch->visible);
    EXPECT_TRUE(launch->focused);
    EXPECT_EQ(launch->url, "http://tovel.localhost/updater.html");
    // The full `create_window` records are compared in order, so main is created before updater,
    // and any change to a window option must be mirrored in these strings.
    EXPECT_EQ(f.sim().lines("create_window"),
              (std::vector<std::string>{
                  "create_window main url=https://tovel.example/channels/me title=Tovel size=1280x800 min=940x600 "
                  "visible=0 decorations=0 shadow=1 drag_drop=0 resizable=1 maximizable=1 center=0 focused=1 "
                  "scripts=1",
                  "create_window updater url=http://tovel.localhost/updater.html title=Tovel size=300x340 min=- "
                  "visible=1 decorations=0 shadow=1 drag_drop=1 resizable=0 maximizable=0 center=1 focused=1 "
                  "scripts=0"}));
    // The main window's title-bar script is for its top-level documents only.
    ASSERT_EQ(main->spec.options.init_scripts.size(), 1u);
    EXPECT_TRUE(main->spec.options.init_scripts[0].main_frame_only);
    // The launch window is never restored or tracked by the placement store,
    // and the main window is not restored when it is created.
    EXPECT_TRUE(f.sim().lines("restore_window_state").empty());
    // The server state holds the bare origin with its trailing slash, while the window URL adds
    // the channels page to it.
    EXPECT_EQ(platform::lookup_state<tovel_desktop::server::ServerState>(f.app()).get()->href(), "https://tovel.example/");
    EXPECT_FALSE(std::filesystem::exists(f.server_file()));
    // The server's own pages may call its commands from the first page on.
    auto answer = f.h.ui([&] { return f.sim().call("main", "https://tovel.example/channels/me", "app_version"); });
    // Only the exact refusal text fails this check, so it proves the command got past the ACL
    // rather than that it succeeded.
    EXPECT_NE(answer.json, "\"Command app_version not allowed by ACL\"");
    EXPECT_EQ(f.h.exit_code(), std::nullopt);
}

TEST(Setup, BuildsTheTrayWithItsMenu) {
    ClientFixture f;
    f.start();
    auto tray = f.sim().tray("tray");
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(tray->tooltip, "Tovel");
    EXPECT_FALSE(tray->menu_on_left_click);
    ASSERT_TRUE(tray->menu.has_value());
    std::vector<std::string> entries;
    // Separators render as `---` and disabled items are marked, so order, ids, labels and enabled
    // state are all checked in one comparison.
    for (const auto& item : f.sim().menu(*tray->menu))
        entries.push_back(item.separator ? "---" : item.id + " " + item.text + (item.enabled ? "" : " (disabled)"));
    EXPECT_EQ(entries, (std::vector<std::string>{"open Open Tovel", "change Change server\u2026", "---",
                                                 "check-updates Check for updates\u2026",
                                                 "restart-to-update No update waiting (disabled)", "---",
                                                 "quit Quit Tovel"}));
    // The restart entry is shared state from the tray step on.
    auto* restart = platform::try_lookup_state<tovel_desktop::tray::RestartMenuItem>(f.app());
    // The tolerant lookup gives null for an unregistered type instead of ending the process.
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart->item.id(), "restart-to-update");
    // Windows first, then the tray.
    auto lines = f.sim().lines();
    // `rfind(prefix, 0) == 0` is a prefix test, so this finds the first menu item created, the
    // first record of the tray step.
    auto first_tray_step = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("create_menu_item", 0) == 0;
    });
    // The last window creation is located among all records, and comparing iterators compares
    // positions in the log.
    auto launch = std::find(lines.begin(), lines.end(), f.sim().lines("create_window").back());
    EXPECT_LT(launch, first_tray_step);
}

TEST(Setup, TheTrayShowsTheDefaultWindowIconWhenThereIsOne) {
    // A 2×1 RGBA image: two pixels of four bytes, the second half transparent.
    platform::RgbaImage icon{2, 1, {10, 20, 30, 255, 40, 50, 60, 128}};
    {
        platform::sim::Config config;
        config.program_icon = icon;
        ClientFixture f(config);
        f.start();
        ASSERT_TRUE(f.sim().tray("tray")->icon.has_value());
        // The tray shows the program icon exactly as the simulator supplies it.
        EXPECT_EQ(*f.sim().tray("tray")->icon, icon);
    }
    {
        ClientFixture f;
        f.start();
        EXPECT_FALSE(f.sim().tray("tray")->icon.has_value());
        // Without a program icon the tray is still created, with `icon=no` and its menu.
        EXPECT_EQ(f.sim().lines("create_tray_icon"),
                  std::vector<std::string>{"create_tray_icon tray tooltip=Tovel icon=no menu=yes menu_on_left_click=0"});
    }
}

TEST(Setup, ARememberedServerOpensItsMainPage) {
    ClientFixture f;
    f.save_server_file(R"({"url":"http://localhost:3000/"})");
    f.start();
    // The saved origin gets the channels page appended, just as the default server does.
    EXPECT_EQ(f.sim().window("main")->url, "http://localhost:3000/channels/me");
    EXPECT_TRUE(f.sim().window("updater").has_value());
}

TEST(Setup, AServerThatCannotBeGrantedEndsTheStartBeforeAnyWindow) {
    ClientFixture f;
    // An IPv6 literal host makes the remote URL pattern fail inside the setup hook.
    f.save_server_file(R"({"url":"http://[::1]:8080/"})");
    f.start();
    EXPECT_EQ(f.h.exit_code(), 1);
    const std::string expected = "Failed to setup app: error encountered during setup hook: invalid URL pattern for "
                                 "remote URL http://[::1]:8080: ";
    // Only a prefix is compared because the message goes on with a detail after the colon.
    EXPECT_EQ(f.sim().stderr_text().rfind(expected, 0), 0u) << f.sim().stderr_text();
    // The failure comes before any window or tray is created.
    EXPECT_TRUE(f.sim().lines("create_window").empty());
    EXPECT_TRUE(f.sim().lines("create_tray_icon").empty());
}

TEST(Setup, AFailingTrayEndsTheStart) {
    platform::sim::Config config;
    // Entries in `failures` make the named simulator step fail with that text, which setup prints
    // whole after its prefix before exiting with 1.
    config.failures["create_tray_icon"] = "no notification area";
    ClientFixture f(config);
    f.start();
    EXPECT_EQ(f.h.exit_code(), 1);
    EXPECT_EQ(f.sim().stderr_text(), "Failed to setup app: error encountered during setup hook: no notification area\n");
}

}  // namespace
