// The updater component: the release-manifest check against one endpoint,
// the download, the signature check against the configured key, and the
// texts of its errors. The install is in installer.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"
#include "platform/time.h"
#include "updater_release.h"
#include "url/url.h"

namespace tovel_desktop::updater {

// The component's name and version, as every request's User-Agent gives them.
inline constexpr std::string_view kComponentName = "tovel-updater";
inline constexpr std::string_view kComponentVersion = "1.0.0";

// The installer that packaged the running build, naming the platform key's
// last part.
enum class BundleKind { Deb, Rpm, AppImage, Msi, Nsis, Unknown };
std::optional<std::string> installer_name(BundleKind kind);

// What a checker is built from.
struct CheckerOptions {
    std::vector<platform::url::Url> endpoints;
    std::string public_key;  // base64 of a minisign public-key file
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
    std::string app_name;
    platform::SemVer current_version;
    std::vector<std::string> process_args;
    bool relaunch = true;
    std::function<void()> on_before_exit;
    std::optional<platform::Duration> time_limit;  // of the manifest request only
    std::string target = "windows";
    std::string arch = "x86_64";
    BundleKind bundle = BundleKind::Nsis;
};

struct UpdateChecker {
    CheckerOptions options;
    std::filesystem::path executable_folder;
};

// Endpoints must use https; the running program's folder must be known.
platform::Result<UpdateChecker> build_updater(CheckerOptions options);

// The newer release the endpoint offers, none when it offers nothing newer.
platform::Result<std::optional<OfferedRelease>> check_for_update(const UpdateChecker& checker);

// The whole file. `on_chunk` runs for each received chunk, before it is
// kept, with the chunk's length and the announced total length.
using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
platform::Result<std::vector<std::uint8_t>> download_update(const OfferedRelease& release,
                                                            const ChunkCallback& on_chunk);

// The release's signature over `bytes`, checked against its public key,
// then the version its trusted comment names, if any.
platform::Result<void> verify_update_signature(const OfferedRelease& release, std::span<const std::uint8_t> bytes);

std::string format_updater_error(const platform::Error& error);

// --- The rules behind the operations -----------------------------------------

// Reading a manifest body: a body that is no JSON at all is told apart from
// JSON that breaks the manifest's rules.
struct ManifestError {
    bool not_json = false;
    std::string text;
};
std::variant<ReleaseManifest, ManifestError> read_release_manifest(std::string_view body);

// An RFC 3339 date and time; the error is the date parser's text.
platform::Result<void> check_rfc3339(std::string_view text);

// "<target>-<arch>-<installer>" (when the installer is known), then
// "<target>-<arch>".
std::vector<std::string> platform_candidates(std::string_view target, std::string_view arch,
                                             const std::optional<std::string>& installer);

// The release the manifest offers to this checker: none unless its version
// is greater than the running one; otherwise the first candidate key with a
// download URL and a signature.
platform::Result<std::optional<OfferedRelease>> offer_from_manifest(const UpdateChecker& checker,
                                                                    ReleaseManifest manifest);

// The announced total length: the header's value of visible ASCII (or tabs)
// that reads as an unsigned 64-bit decimal number, a leading "+" allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// "`Download request failed with status: 404 Not Found`".
std::string download_status_text(int status);

// The version a trusted comment names in its first tab-separated field
// beginning "version:", and whether it matches the announced version.
std::optional<std::string> signed_version(std::string_view trusted_comment);
bool signed_version_matches(std::string_view signed_text, std::string_view announced);

}  // namespace tovel_desktop::updater
