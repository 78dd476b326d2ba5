// A build whose default server address the address rules refuse: with no
// remembered server either, the client starts on the connect page.
#include "client_fixture.h"
#include "server_state.h"

namespace {

using tovel_test::ClientFixture;

TEST(SetupWithoutAnyServer, OpensTheConnectPageAtOnce) {
    ClientFixture f;
    f.start();
    auto main = f.sim().window("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->url, "http://tovel.localhost/index.html");
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_FALSE(main->decorations);
    EXPECT_FALSE(f.sim().window("updater").has_value());
    EXPECT_EQ(platform::lookup_state<tovel_desktop::server::ServerState>(f.app()).get(), std::nullopt);
    EXPECT_TRUE(f.sim().tray("tray").has_value());
    // Revealed: created visible, then shown, placed, undecorated, focused.
    std::vector<std::string> ops;
    for (const auto& r : f.sim().records())
        if (r.target == "main") ops.push_back(r.op);
    EXPECT_EQ(ops, (std::vector<std::string>{"create_window", "show_window", "set_window_decorations", "focus_window"}));
    EXPECT_FALSE(std::filesystem::exists(f.server_file()));
}

TEST(SetupWithoutAnyServer, ARefusedRememberedAddressFallsBackToNoServer) {
    ClientFixture f;
    f.save_server_file(R"({"url":"http://plain.example/"})");
    f.start();
    EXPECT_EQ(f.sim().window("main")->url, "http://tovel.localhost/index.html");
    EXPECT_EQ(f.h.exit_code(), std::nullopt);
}

}  // namespace
