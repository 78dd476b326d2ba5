// The main window: close requests, the change of server, and the policy of
// its pages (navigation, new windows, permissions, page loads).
#include "client_fixture.h"
#include "main_window.h"
#include "server_state.h"
#include "updater_state.h"

namespace {

using tovel_test::ClientFixture;

// Returns the op names recorded for one window label from index from onward, so a test can look
// only at what followed a snapshot of the record count.
std::vector<std::string> ops_on(platform::sim::SimBackend& sim, const std::string& label, std::size_t from = 0) {
    std::vector<std::string> out;
    // Takes a single snapshot of the records, so the loop walks a fixed list.
    auto records = sim.records();
    for (std::size_t i = from; i < records.size(); ++i)
        if (records[i].target == label) out.push_back(records[i].op);
    return out;
}

TEST(MainWindow, CloseRequestsHideTheMainWindowAndCloseTheOthers) {
    ClientFixture f;
    f.start();
    struct Row {
        const char* label;
        bool closes;
    };
    // Closing main only hides it, so request_close reports false and the window remains; the
    // updater really closes and disappears.
    for (const Row& row : {Row{"main", false}, Row{"updater", true}}) {
        bool closed = f.h.ui([&] { return f.sim().request_close(row.label); });
        EXPECT_EQ(closed, row.closes) << row.label;
        EXPECT_EQ(f.sim().window(row.label).has_value(), !row.closes) << row.label;
    }
    // Exactly one hide was recorded, and it was for main.
    EXPECT_EQ(f.sim().lines("hide_window"), std::vector<std::string>{"hide_window main"});
    // Hidden, not gone: the tray's "open" brings the same page back.
    f.h.ui([&] { f.sim().menu_event("open"); });
    EXPECT_TRUE(f.sim().window("main")->visible);
    EXPECT_EQ(f.sim().window("main")->url, "https://tovel.example/channels/me");
}

TEST(MainWindow, RevealShowsRestoresUndecoratesAndFocusesInThatOrder) {
    ClientFixture f;
    // Saved state is maximized but also invisible and decorated, so reveal must take the geometry
    // while ignoring visibility and decorations.
    tovel_test::write_file(f.home.path() / "roaming" / "org.tovel.desktop" / ".window-state.json",
                           R"({"main":{"x":100,"y":50,"width":1000,"height":700,"maximized":true,"visible":false,)"
                           R"("decorated":true,"fullscreen":false}})");
    f.start();
    // Snapshot the record count so ops_on sees only what reveal does.
    auto from = f.sim().records().size();
    f.h.ui([&] { tovel_desktop::reveal_main_window(f.app()); });
    // Reveal shows first, then applies the saved geometry, then removes decorations, then focuses.
    EXPECT_EQ(ops_on(f.sim(), "main", from),
              (std::vector<std::string>{"show_window", "apply_window_geometry", "set_window_decorations", "focus_window"}));
    // Size, position and maximized state; never visibility or decorations.
    EXPECT_TRUE(f.sim().window("main")->maximized);
    EXPECT_TRUE(f.sim().window("main")->visible);
    EXPECT_FALSE(f.sim().window("main")->decorations);
    from = f.sim().records().size();
    f.h.ui([&] { tovel_desktop::focus_main_window(f.app()); });
    // Focusing skips geometry and decorations: it unminimizes, shows and focuses.
    EXPECT_EQ(ops_on(f.sim(), "main", from), (std::vector<std::string>{"unminimize_window", "show_window", "focus_window"}));
}

TEST(MainWindow, ChangingServerForgetsItAndShowsTheConnectPage) {
    ClientFixture f;
    // Saves a remembered server so the change has a file to delete.
    f.save_server_file(R"({"url":"https://chat.example.org/"})");
    f.start();
    auto from = f.sim().records().size();
    f.h.ui([&] { f.sim().menu_event("change"); });
    EXPECT_FALSE(std::filesystem::exists(f.server_file()));
    EXPECT_EQ(platform::lookup_state<tovel_desktop::server::ServerState>(f.app()).get(), std::nullopt);
    // The badge is cleared before the navigation, and the same unminimize, show and focus sequence
    // as focus_main_window follows it.
    EXPECT_EQ(ops_on(f.sim(), "main", from),
              (std::vector<std::string>{"set_window_badge_count", "navigate", "unminimize_window", "show_window",
                                        "focus_window"}));
    // The badge is reset to none, and the tray tooltip is left alone.
    EXPECT_EQ(f.sim().lines("set_window_badge_count").back(), "set_window_badge_count main none");
    EXPECT_TRUE(f.sim().lines("set_tray_tooltip").empty());
    auto main = f.sim().window("main");
    EXPECT_EQ(main->url, "http://tovel.localhost/index.html");
    EXPECT_TRUE(main->visible && main->focused);
    // Without a file, the change succeeds all the same.
    f.h.ui([&] { EXPECT_TRUE(tovel_desktop::show_connect_page(f.app()).ok()); });
}

TEST(MainWindow, AFailedNavigationToTheConnectPageIsReported) {
    platform::sim::Config config;
    // A failure key pairs an op with a window label, so only navigation of main fails.
    config.failures["navigate:main"] = "the event loop is gone";
    ClientFixture f(config);
    f.start();
    // The navigate error is returned as the result of show_connect_page.
    auto result = f.h.ui([&] { return tovel_desktop::show_connect_page(f.app()); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "the event loop is gone");
    // The server is already forgotten although the navigation failed, and the window is never
    // focused, because focusing follows a successful navigation.
    EXPECT_EQ(platform::lookup_state<tovel_desktop::server::ServerState>(f.app()).get(), std::nullopt);
    EXPECT_TRUE(f.sim().lines("focus_window").empty());
}

TEST(MainPolicy, KeepsTheWindowOnLocalPagesAndTheServer) {
    ClientFixture f;
    f.save_server_file(R"({"url":"https://chat.example.org/"})");
    f.start();
    struct Row {
        const char* target;
        bool allowed;
        const char* opened;  // handed to the default handler, or null
    };
    // The local host and the saved server stay, with the host compared case-insensitively and port
    // 443 equal to none; another port, plain http, another host and mailto go to the default
    // handler; about, data and blob stay; file, ftp and the custom scheme are refused and not
    // opened.
    const Row rows[] = {
        {"http://tovel.localhost/index.html", true, nullptr},
        {"https://chat.example.org/channels/42?x=1", true, nullptr},
        {"https://CHAT.EXAMPLE.ORG:443/settings", true, nullptr},
        {"https://chat.example.org:8443/", false, "https://chat.example.org:8443/"},
        {"http://chat.example.org/", false, "http://chat.example.org/"},
        {"https://elsewhere.example/page#part", false, "https://elsewhere.example/page#part"},
        {"mailto:someone@example.org", false, "mailto:someone@example.org"},
        {"about:blank", true, nullptr},
        {"data:text/html,hi", true, nullptr},
        {"blob:https://chat.example.org/0d3f", true, nullptr},
        {"file:///etc/passwd", false, nullptr},
        {"ftp://chat.example.org/", false, nullptr},
        {"tovel://auth?code=x", false, nullptr},
    };
    for (const auto& row : rows) {
        // Count opens before each row, so each row checks only its own open.
        auto before = f.sim().opened_urls().size();
        bool allowed = f.h.ui([&] { return f.sim().user_navigation("main", row.target); });
        EXPECT_EQ(allowed, row.allowed) << row.target;
        auto opened = f.sim().opened_urls();
        if (row.opened) {
            ASSERT_EQ(opened.size(), before + 1) << row.target;
            EXPECT_EQ(opened.back(), row.opened) << row.target;
        } else {
            EXPECT_EQ(opened.size(), before) << row.target;
        }
    }
    // With no server set, the former server's pages leave the window too.
    f.h.ui([&] { (void)tovel_desktop::show_connect_page(f.app()); });
    // Once the server is forgotten, its pages are refused in the window and handed to the default
    // handler, while the local page is still allowed.
    EXPECT_FALSE(f.h.ui([&] { return f.sim().user_navigation("main", "https://chat.example.org/channels/me"); }));
    EXPECT_EQ(f.sim().opened_urls().back(), "https://chat.example.org/channels/me");
    EXPECT_TRUE(f.h.ui([&] { return f.sim().user_navigation("main", "http://tovel.localhost/index.html"); }));
}

TEST(MainPolicy, NeverOpensANewWindow) {
    ClientFixture f;
    f.start();
    struct Row {
        const char* target;
        const char* opened;
    };
    // Every new-window request is denied; web pages, mailto and even the local page go to the
    // default handler, while about:blank and ftp are dropped.
    const Row rows[] = {
        {"https://tovel.example/channels/me", "https://tovel.example/channels/me"},
        {"https://elsewhere.example/#x", "https://elsewhere.example/#x"},
        {"mailto:a@b.example", "mailto:a@b.example"},
        {"http://tovel.localhost/index.html", "http://tovel.localhost/index.html"},
        {"about:blank", nullptr},
        {"ftp://files.example/", nullptr},
    };
    for (const auto& row : rows) {
        auto before = f.sim().opened_urls().size();
        auto answer = f.h.ui([&] { return f.sim().new_window("main", row.target); });
        EXPECT_EQ(answer, platform::NewWindowAnswer::Deny) << row.target;
        auto opened = f.sim().opened_urls();
        EXPECT_EQ(opened.size(), before + (row.opened ? 1 : 0)) << row.target;
        if (row.opened) {
            EXPECT_EQ(opened.back(), row.opened);
        }
    }
}

TEST(MainPolicy, GrantsMicrophoneAndCameraToTheServersPagesOnly) {
    ClientFixture f;
    f.start();
    using platform::PermissionAnswer;
    // Navigates main to the page, then asks permission kinds 0 through 15 from it.
    auto answers_on = [&](const char* page) {
        f.h.ui([&] { (void)f.sim().user_navigation("main", page); });
        std::vector<PermissionAnswer> out;
        for (std::uint32_t kind = 0; kind <= 15; ++kind) out.push_back(f.h.ui([&] { return f.sim().permission("main", kind); }));
        return out;
    };
    std::vector<PermissionAnswer> expected(16, PermissionAnswer::Default);
    // Only kinds 0, 1 and 5 are allowed on the server's pages; every other kind keeps the default
    // answer.
    expected[0] = expected[1] = expected[5] = PermissionAnswer::Allow;
    EXPECT_EQ(answers_on("https://tovel.example/channels/me"), expected);
    // The local page gets no grants, even though it is allowed in the window.
    EXPECT_EQ(answers_on("http://tovel.localhost/index.html"), std::vector<PermissionAnswer>(16, PermissionAnswer::Default));
    // With no server set, nothing is granted.
    f.h.ui([&] { (void)tovel_desktop::show_connect_page(f.app()); });
    // Clear the server again after the connect page, so the former server's page gets only
    // defaults.
    f.h.ui([&] { platform::lookup_state<tovel_desktop::server::ServerState>(f.app()).set(std::nullopt); });
    EXPECT_EQ(answers_on("https://tovel.example/channels/me"), std::vector<PermissionAnswer>(16, PermissionAnswer::Default));
}

TEST(MainPolicy, APageTheWindowCannotReportTakesTheDefaultCourse) {
    platform::sim::Config config;
    // When the window cannot report its current URL, the permission handler cannot match the
    // server and answers Default.
    config.failures["current_url:main"] = "no page";
    ClientFixture f(config);
    f.start();
    EXPECT_EQ(f.h.ui([&] { return f.sim().permission("main", 0); }), platform::PermissionAnswer::Default);
}

TEST(MainPolicy, AFinishedLoadMarksTheMainPageLoaded) {
    ClientFixture f;
    f.start();
    // Holds a reference to the shared flag; main_page_loaded is read with load() each time it is
    // checked.
    auto& startup = platform::lookup_state<tovel_desktop::updater::Startup>(f.app());
    // A Started event leaves the flag unset.
    f.h.ui([&] { f.sim().page_load("main", "https://tovel.example/channels/me", platform::PageLoadEvent::Started); });
    EXPECT_FALSE(startup.main_page_loaded.load());
    // A Finished event on any main page sets it, even the local one.
    f.h.ui([&] { f.sim().page_load("main", "http://tovel.localhost/index.html", platform::PageLoadEvent::Finished); });
    EXPECT_TRUE(startup.main_page_loaded.load());
    // The flag is never reset by a later Started event.
    f.h.ui([&] { f.sim().page_load("main", "https://tovel.example/", platform::PageLoadEvent::Started); });
    EXPECT_TRUE(startup.main_page_loaded.load());
}

TEST(MainPolicy, TheLaunchWindowsLoadsDoNotCount) {
    ClientFixture f;
    f.start();
    // Page loads in the updater window never set the flag.
    f.h.ui([&] { f.sim().page_load("updater", "http://tovel.localhost/updater.html", platform::PageLoadEvent::Finished); });
    EXPECT_FALSE(platform::lookup_state<tovel_desktop::updater::Startup>(f.app()).main_page_loaded.load());
}

}  // namespace
