// A release that the server's manifest offers.
#pragma once

#include <optional>
#include <string>

namespace tovel_desktop::updater {

struct OfferedRelease {
    std::string version;  // the parsed version in its normal form
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string download_url;
    std::string signature;
    std::string platform_key;
};

}  // namespace tovel_desktop::updater
