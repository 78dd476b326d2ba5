#include "capability.h"

#include "platform/access.h"

namespace tovel_desktop {

std::string server_capability_identifier(std::string_view origin_text) {
    std::string id = "server-";
    for (std::size_t i = 0; i < origin_text.size();) {
        auto c = static_cast<unsigned char>(origin_text[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            id += static_cast<char>(c);
            ++i;
            continue;
        }
        id += '-';
        // One "-" for the whole character, however many bytes it takes.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        std::size_t taken = 1;
        while (taken < length && i + taken < origin_text.size() &&
               (static_cast<unsigned char>(origin_text[i + taken]) & 0xC0) == 0x80)
            ++taken;
        i += taken;
    }
    return id;
}

platform::Capability server_capability(const platform::url::Url& server) {
    std::string origin = platform::url::serialize_origin(platform::url::url_origin(server));
    platform::Capability capability;
    capability.identifier = server_capability_identifier(origin);
    capability.description = "";
    capability.local = true;
    capability.remote_urls = {origin, origin + "/*"};
    capability.windows = {"main"};
    capability.permissions = {
        "allow-notify",
        "allow-set-badge",
        "allow-open-privacy-settings",
        "core:window:allow-start-dragging",
        "core:window:allow-internal-toggle-maximize",
        "core:window:allow-minimize",
        "core:window:allow-toggle-maximize",
        "core:window:allow-is-maximized",
        "core:window:allow-close",
        "allow-change-server",
        "allow-update-status",
        "allow-install-update",
        "allow-app-version",
        "allow-begin-browser-login",
    };
    return capability;
}

platform::Result<void> grant_server_capability(const platform::App& app, const platform::url::Url& server) {
    auto capability = server_capability(server);
    auto lock = platform::lock_access_authority(app);
    return platform::add_runtime_capability(lock, capability);
}

}  // namespace tovel_desktop
