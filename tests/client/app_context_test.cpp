// The built-in configuration as the program assembles it.
#include "app_context.h"

#include <gtest/gtest.h>

#include "embedded_assets.h"
#include "sim/sim.h"

namespace {

TEST(AppContext, CarriesTheProgramsIdentityAndSettings) {
    // The harness is built before app_context, since the bridge origin in the policy's connect-src
    // comes from the backend it sets up.
    platform::sim::Harness h;  // the backend supplies the bridge origin
    auto context = tovel_desktop::app_context(tovel_desktop::embedded_asset_table());
    const auto& c = context.config;
    EXPECT_EQ(c.identifier, "org.tovel.desktop");
    EXPECT_EQ(c.product_name, "Tovel");
    EXPECT_EQ(c.version, "0.3.6");
    EXPECT_EQ(c.content_security_policy,
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src ipc: "
              "http://ipc.tovel.localhost");
    EXPECT_EQ(c.frontend_dist, "../ui");
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(c.plugin_settings.at("deep-link"), R"({"desktop":{"schemes":["tovel"]}})");
    // at throws if the updater entry is missing, which fails the test before the key is parsed.
    const std::string& updater = c.plugin_settings.at("updater");
    // The public key is the build setting: base64 of a two-line minisign key file.
    auto key_start = updater.find(R"("pubkey":")") + 10;
    auto key_end = updater.find('"', key_start);
    // Only the key's length is pinned here; its text is never compared.
    EXPECT_EQ(key_end - key_start, 152u);
    // From the key's closing quote on, the updater settings must match exactly, so nothing follows
    // the key except the Windows install mode.
    EXPECT_EQ(updater.substr(key_end), R"(","windows":{"installMode":"passive"}})");
    // Exactly the two plugin entries read above, so any added plugin setting fails here.
    EXPECT_EQ(c.plugin_settings.size(), 2u);

    const auto& p = context.package;
    EXPECT_EQ(p.name, "Tovel");
    // Both trailing SemVer fields are empty, matching the plain version text in the config.
    EXPECT_EQ(p.version, (platform::SemVer{0, 3, 6, {}, {}}));
    EXPECT_EQ(p.authors, "");
    EXPECT_EQ(p.description, "Desktop app for a self-hosted Tovel instance");
    EXPECT_EQ(p.crate_name, "tovel-desktop");

    std::vector<std::string> owners;
    // The owners are compared in order, so both the sequence of the scripts and their set are
    // fixed.
    for (const auto& script : context.global_api_scripts) owners.push_back(script.owner);
    EXPECT_EQ(owners, (std::vector<std::string>{"core", "deep-link", "notification", "opener", "process", "updater",
                                                "window-state"}));
    ASSERT_NE(context.assets, nullptr);
}

}  // namespace
