// Server addresses: the rules every address passes before the client uses it,
// and the one remembered server in server.json.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"
#include "url/url.h"

namespace tovel_desktop::server {

// A server address (scheme, host, port; path "/"; nothing else) or the
// sentence that tells the user why the text is refused.
using AddressResult = std::variant<platform::url::Url, std::string>;

inline constexpr std::string_view kEnterAddress = "Enter your server's address.";
inline constexpr std::string_view kNotAWebAddress = "That doesn't look like a web address.";
inline constexpr std::string_view kHttpOnlyForLocalhost =
    "Use an https:// address (plain http only works for localhost).";
inline constexpr std::string_view kUseHttps = "Use an https:// address.";
inline constexpr std::string_view kNoCredentials = "Leave the username and password out of the address.";
inline constexpr std::string_view kNoConfigFolder = "No configuration folder is available.";

// Trims, supplies "https://" when the text names no scheme, insists on https
// (http only for this machine), refuses credentials and reduces the address
// to its origin. Pure; safe on any thread.
AddressResult normalize_server_address(std::string_view text);

// The built-in default server, or none when the build's address breaks the
// rules. The overload takes the address text instead of the build's.
std::optional<platform::url::Url> default_server();
std::optional<platform::url::Url> default_server(std::string_view address);

// The retired addresses of the hosted service, in their order; entries of
// the comma-separated text that break the rules (empty ones too) are left
// out. The overload takes the text instead of the build's.
std::vector<platform::url::Url> legacy_servers();
std::vector<platform::url::Url> legacy_servers(std::string_view addresses);

// Equal WHATWG origins (a port that is not named counts as the default).
bool same_origin(const platform::url::Url& a, const platform::url::Url& b);

// server.json in the per-user roaming configuration folder, or none when
// that folder cannot be resolved.
std::optional<std::filesystem::path> server_file_path(const platform::App& app);

// The text of `url` when the bytes of server.json hold a usable record: an
// object with exactly one `url` member whose value is a string, or an array
// of exactly one string; UTF-8 throughout, no byte-order mark.
std::optional<std::string> read_saved_url(std::string_view text);

// The remembered server, or the default server when there is no usable file.
// A file naming a retired address is rewritten with the default, which is
// then returned. The three-argument form takes the default address and the
// retired addresses as texts instead of the build's.
std::optional<platform::url::Url> load_saved_server(const platform::App& app);
std::optional<platform::url::Url> load_saved_server(const platform::App& app, std::string_view default_address,
                                                    std::string_view legacy_addresses);

// With an address, writes server.json naming it (creating the folders);
// with none, deletes server.json. Errors carry the text the user sees.
platform::Result<void> store_server(const platform::App& app, const std::optional<platform::url::Url>& address);

}  // namespace tovel_desktop::server
