#include "capability.h"

#include <variant>

#include "platform/access.h"
#include "url/pattern/urlpattern.h"

namespace tovel_desktop {
namespace {

std::string origin_text(const platform::url::Url& server) {
    return platform::url::serialize_origin(platform::url::url_origin(server));
}

// The origin as a pattern that matches this origin and no other. A URL host
// may hold characters that pattern syntax reads ("*.example", "a+b.example",
// "a(b).example"), so the host is escaped; scheme and port cannot hold any.
std::string origin_pattern(const platform::url::Url& server) {
    std::string pattern = server.scheme;
    pattern += "://";
    pattern += platform::urlpattern::escape_pattern_string(server.host);
    if (server.port && server.port != platform::url::default_port(server.scheme)) {
        pattern += ':';
        pattern += std::to_string(*server.port);
    }
    return pattern;
}

// An IPv6 server is not granted: its address's colons are pattern syntax
// (named groups), which the origin's pattern must not carry. The refusal
// reads as the pattern engine's own where the engine refuses the address
// ("[::1]"), and names the fault where the address happens to compile
// ("[2001:db8::1]" reads ":db8" as a group).
platform::Error ipv6_refusal(const platform::url::Url& server) {
    std::string pattern = origin_text(server);
    auto compiled = platform::urlpattern::UrlPattern::create(pattern);
    std::string why = std::holds_alternative<platform::urlpattern::PatternError>(compiled)
                          ? std::get<platform::urlpattern::PatternError>(compiled).message
                          : "hostname \"" + server.host + "\": the address's colons read as named groups";
    return platform::Error("invalid URL pattern for remote URL " + pattern + ": " + why);
}

}  // namespace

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
    platform::Capability capability;
    capability.identifier = server_capability_identifier(origin_text(server));
    capability.description = "";
    capability.local = true;
    std::string pattern = origin_pattern(server);
    capability.remote_urls = {pattern, pattern + "/*"};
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
    if (server.host_kind == platform::url::HostKind::Ipv6) return ipv6_refusal(server);
    auto capability = server_capability(server);
    auto lock = platform::lock_access_authority(app);
    return platform::add_runtime_capability(lock, capability);
}

}  // namespace tovel_desktop
