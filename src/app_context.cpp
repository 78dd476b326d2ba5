#include "app_context.h"

#include "access_config.h"
#include "build_settings.h"
#include "default_icon.h"
#include "platform/backend.h"
#include "platform/json.h"

namespace tovel_desktop {
namespace {

platform::AppConfig app_config() {
    platform::AppConfig config;
    config.identifier = std::string(kIdentifier);
    config.product_name = std::string(kProductName);
    config.version = std::string(kVersion);
    config.content_security_policy = content_security_policy(platform::backend().bridge_origin());
    config.frontend_dist = "../ui";
    config.with_global_api = true;
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.plugin_settings["deep-link"] = R"({"desktop":{"schemes":["tovel"]}})";
    config.plugin_settings["updater"] =
        R"({"pubkey":)" + platform::json_quote(build::kUpdaterPublicKey) + R"(,"windows":{"installMode":"passive"}})";
    return config;
}

platform::PackageIdentity package_identity() {
    platform::PackageIdentity package;
    package.name = std::string(kProductName);
    // The version is a constant of the build; a text that does not parse is a
    // fault of the build itself.
    auto version = platform::parse_semver(kVersion);
    if (!version) platform::fatal("the built-in version is not a semantic version: " + version.error().message);
    package.version = version.value();
    package.authors = "";
    package.description = std::string(kDescription);
    package.crate_name = std::string(kPackageName);
    return package;
}

// The core page API first, then one slot per component that has commands.
// No capability lets a page call a component's commands, so those slots
// offer pages nothing and stay empty.
std::vector<platform::PageScript> page_api_scripts() {
    return {
        {"core", ""},    {"deep-link", ""}, {"notification", ""}, {"opener", ""},
        {"process", ""}, {"updater", ""},   {"window-state", ""},
    };
}

}  // namespace

std::string content_security_policy(std::string_view bridge_origin) {
    return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src ipc: " +
           std::string(bridge_origin);
}

platform::AppContext app_context(std::unique_ptr<platform::AssetProvider> assets) {
    platform::AppContext context;
    context.config = app_config();
    context.assets = std::move(assets);
    if (auto* icons = platform::backend().icon_source()) context.default_window_icon = load_default_window_icon(*icons);
    context.package = package_identity();
    context.access = built_in_access_data();
    context.global_api_scripts = page_api_scripts();
    return context;
}

}  // namespace tovel_desktop
