// A build whose default server address the address rules refuse: with no
// remembered server either, the client starts on the connect page.
#include "client_fixture.h"
#include "embedded_assets.h"
#include "server_state.h"

namespace {

using tovel_test::ClientFixture;

TEST(SetupWithoutAnyServer, OpensTheConnectPageAtOnce) {
    ClientFixture f;
    // No server file is saved, so start has neither a remembered nor a usable default server.
    f.start();
    auto main = f.sim().window("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->url, "http://tovel.localhost/index.html");
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_FALSE(main->decorations);
    // No updater window is created when the client starts without a server.
    EXPECT_FALSE(f.sim().window("updater").has_value());
    EXPECT_EQ(platform::lookup_state<tovel_desktop::server::ServerState>(f.app()).get(), std::nullopt);
    EXPECT_TRUE(f.sim().tray("tray").has_value());
    // Revealed: created visible, then shown, placed, undecorated, focused.
    std::vector<std::string> ops;
    for (const auto& r : f.sim().records())
        if (r.target == "main") ops.push_back(r.op);
    // Unlike reveal with a saved window state, there is no apply_window_geometry step, and the
    // show follows the creation directly.
    EXPECT_EQ(ops, (std::vector<std::string>{"create_window", "show_window", "set_window_decorations", "focus_window"}));
    // Starting with no server writes no server file.
    EXPECT_FALSE(std::filesystem::exists(f.server_file()));
}

TEST(SetupWithoutAnyServer, TheWebviewGetsTheConnectPageWithItsPolicy) {
    ClientFixture f;
    f.start();
    const std::string url = f.sim().window("main")->url;
    // The page is served from the embedded asset table through the local page handler.
    auto page = f.h.ui([&] { return f.sim().fetch_local_page(url); });
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type.substr(0, 9), "text/html");
    EXPECT_EQ(page.body, tovel_desktop::embedded_asset_table()->get("/index.html").value_or("(missing)"));
    EXPECT_NE(page.body.find("<script src=\"connect.js\""), std::string::npos);
    // Its scripts are admitted by 'self' and the two hashes, nothing inline.
    const auto& policy = page.content_security_policy;
    auto at = policy.find("script-src 'self' 'sha256-");
    ASSERT_NE(at, std::string::npos) << policy;
    // The directive runs up to the next ';'.
    auto directive = policy.substr(at, policy.find(';', at) - at);
    // 18 characters for "script-src 'self' ", plus two hash entries of 53 each ("'sha256-" is 8,
    // 44 base64 characters for 32 bytes, closing quote 1), plus one separating space.
    EXPECT_EQ(directive.size(), std::string("script-src 'self' ").size() + 2 * 53 + 1) << directive;
    EXPECT_EQ(directive.find("unsafe"), std::string::npos) << directive;
    // What the page loads comes from the same table.
    auto script = f.h.ui([&] { return f.sim().fetch_local_page("http://tovel.localhost/connect.js"); });
    EXPECT_EQ(script.body, tovel_desktop::embedded_asset_table()->get("/connect.js").value_or("(missing)"));
    // Only HTML pages carry a policy; the script carries none.
    EXPECT_TRUE(script.content_security_policy.empty());
    // A HEAD request on the extensionless path with a query succeeds and carries the updater
    // page's policy.
    auto head = f.h.ui([&] { return f.sim().fetch_local_page("http://tovel.localhost/updater?x=1", "HEAD"); });
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.content_security_policy, f.h.ui([&] {
                  return f.sim().fetch_local_page("http://tovel.localhost/updater.html").content_security_policy;
              }));
}

TEST(SetupWithoutAnyServer, ARefusedRememberedAddressFallsBackToNoServer) {
    ClientFixture f;
    // A remembered plain-http address is refused by the address rules.
    f.save_server_file(R"({"url":"http://plain.example/"})");
    f.start();
    EXPECT_EQ(f.sim().window("main")->url, "http://tovel.localhost/index.html");
    // A refused file does not stop the client: no exit code is set.
    EXPECT_EQ(f.h.exit_code(), std::nullopt);
}

}  // namespace
