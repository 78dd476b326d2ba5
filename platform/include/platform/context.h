// The application context: everything the framework needs to build the
// application, assembled once by the program before the build.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/acl.h"
#include "platform/image.h"
#include "platform/semver.h"

namespace platform {

// The program's embedded files, as the framework serves them from the local
// page origin.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    // The plain content for an exact key ("/index.html"), or none.
    virtual std::optional<std::string> get(std::string_view key) const = 0;
    // Content-security-policy hash sources that apply to a page: kind "script"
    // or "style" and the source text ("'sha256-…'").
    struct HashSource {
        enum class Kind { Script, Style } kind;
        std::string source;
    };
    virtual std::vector<HashSource> csp_hashes(std::string_view page_key) const = 0;
    virtual std::vector<std::pair<std::string, std::string>> list() const = 0;
    // Told once when the application is built.
    virtual void on_setup() const {}
};

struct AppConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::string content_security_policy;
    std::string frontend_dist;  // relative to the configuration folder
    bool with_global_api = true;
    std::vector<std::string> bundle_icons;
    // Settings handed to each component by its registration name, as JSON text.
    std::map<std::string, std::string> plugin_settings;
};

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;  // the package name
};

// A page-API script slot: the core API first, then one per component.
struct PageScript {
    std::string owner;   // "core" or a component registration name
    std::string source;  // empty when the slot offers pages nothing
};

struct AppContext {
    AppConfig config;
    std::unique_ptr<AssetProvider> assets;
    std::optional<RgbaImage> default_window_icon;
    PackageIdentity package;
    std::vector<PageScript> global_api_scripts;
    AccessData access;
};

}  // namespace platform
