// A release that the server's manifest offers, with everything its download
// and install need.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/semver.h"

namespace tovel_desktop::updater {

// How the installer runs: with its own progress window but no questions
// (passive), with its basic interface (basicUi), or without any (quiet).
enum class InstallMode { Passive, BasicUi, Quiet };

struct ReleaseManifestPlatform {
    std::string url;  // the download URL as the URL parser wrote it
    std::string signature;
};

// The manifest as read, keys other than these left out.
struct ReleaseManifest {
    platform::SemVer version;  // leading "v" characters removed before parsing
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // In the order of the manifest; none when the key is absent.
    std::optional<std::vector<std::pair<std::string, ReleaseManifestPlatform>>> platforms;
    std::optional<std::string> url;  // top level; only read without `platforms`
    std::optional<std::string> signature;
};

struct OfferedRelease {
    std::string version;  // the parsed version in its normal form
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string download_url;
    std::string signature;
    std::string platform_key;
    ReleaseManifest manifest{};

    // Copied from the checker: what the download and the install need.
    std::string app_name{};
    platform::SemVer current_version{};
    std::string public_key{};  // base64 of a minisign public-key file
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args{};
    std::vector<std::string> process_args{};  // the program path first
    bool relaunch = true;
    // Runs after the installer file is written and before it is started.
    std::function<void()> on_before_exit{};
    std::vector<platform::HttpHeader> headers{};  // extra request headers
};

}  // namespace tovel_desktop::updater
