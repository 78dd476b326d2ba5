// What the tray's menu entries and mouse events do.
#include "client_fixture.h"

namespace {

using tovel_test::ClientFixture;
using Event = platform::TrayIconEvent;

TEST(Tray, OnlyALeftButtonReleaseBringsTheWindowForward) {
    ClientFixture f;
    f.start();
    struct Row {
        const char* name;
        Event event;
        bool focuses;
    };
    // Only a left-button release counts. Double-click, enter, move and leave carry the same button
    // and state fields but must do nothing.
    const Row rows[] = {
        {"left down", {Event::Kind::Click, platform::MouseButton::Left, platform::MouseButtonState::Down, "tray"}, false},
        {"left up", {Event::Kind::Click, platform::MouseButton::Left, platform::MouseButtonState::Up, "tray"}, true},
        {"right up", {Event::Kind::Click, platform::MouseButton::Right, platform::MouseButtonState::Up, "tray"}, false},
        {"middle up", {Event::Kind::Click, platform::MouseButton::Middle, platform::MouseButtonState::Up, "tray"}, false},
        {"double left", {Event::Kind::DoubleClick, platform::MouseButton::Left, platform::MouseButtonState::Up, "tray"},
         false},
        {"enter", {Event::Kind::Enter, platform::MouseButton::Left, platform::MouseButtonState::Up, "tray"}, false},
        {"move", {Event::Kind::Move, platform::MouseButton::Left, platform::MouseButtonState::Up, "tray"}, false},
        {"leave", {Event::Kind::Leave, platform::MouseButton::Left, platform::MouseButtonState::Up, "tray"}, false},
    };
    for (const auto& row : rows) {
        // Main is hidden before each row, so its visibility afterwards reflects that row's event
        // alone.
        f.h.ui([&] { (void)platform::hide_window(*platform::get_webview_window(f.app(), "main")); });
        auto before = f.sim().lines("focus_window").size();
        f.h.ui([&] { f.sim().tray_event(row.event); });
        // A focusing event adds exactly one `focus_window` record. Every other event adds none.
        EXPECT_EQ(f.sim().lines("focus_window").size(), before + (row.focuses ? 1 : 0)) << row.name;
        EXPECT_EQ(f.sim().window("main")->visible, row.focuses) << row.name;
    }
}

TEST(Tray, MenuEntriesDoWhatTheySay) {
    ClientFixture f;
    f.save_server_file(R"({"url":"https://chat.example.org/"})");
    f.start();
    // Ids are compared exactly.
    for (const char* id : {"Open", "open ", "", "CHANGE", "quit\n"}) f.h.ui([&] { f.sim().menu_event(id); });
    EXPECT_TRUE(std::filesystem::exists(f.server_file()));
    EXPECT_FALSE(f.sim().window("main")->visible);
    EXPECT_EQ(f.h.exit_code(), std::nullopt);

    f.h.ui([&] { f.sim().menu_event("open"); });
    EXPECT_TRUE(f.sim().window("main")->visible && f.sim().window("main")->focused);

    // Changing server deletes the remembered server file and loads the local chooser page into
    // main.
    f.h.ui([&] { f.sim().menu_event("change"); });
    EXPECT_FALSE(std::filesystem::exists(f.server_file()));
    EXPECT_EQ(f.sim().window("main")->url, "http://tovel.localhost/index.html");

    f.h.ui([&] { f.sim().menu_event("quit"); });
    // Quitting only finishes once pending work settles, after which the exit code is 0 and the
    // tray is gone.
    f.h.settle();
    EXPECT_EQ(f.h.exit_code(), 0);
    EXPECT_FALSE(f.sim().tray("tray").has_value());
}

}  // namespace
