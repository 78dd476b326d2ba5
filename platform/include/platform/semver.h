// Semantic versions (https://semver.org/, 2.0.0), with an order that also
// ranks build metadata: a version with build metadata is greater than the
// same version without, and build identifiers compare like pre-release ones.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated pre-release identifiers
    std::vector<std::string> build;  // dot-separated build identifiers

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict parse: "1.2.3", "1.2.3-beta.1", "1.2.3+build.5"; no leading "v",
// no leading zeros in numeric parts, no surrounding blanks.
Result<SemVer> parse_semver(std::string_view text);

// "major.minor.patch[-pre][+build]".
std::string format_version(const SemVer& version);

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

}  // namespace platform
