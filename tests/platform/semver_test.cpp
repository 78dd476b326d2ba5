/*
 * Tests parsing, formatting and ordering of semantic versions. Each valid text must parse and then
 * format back to exactly itself, and malformed texts, including leading zeros and values past the
 * 64-bit limit, must be refused. Ordering follows precedence, but build metadata still counts: a
 * version with it ranks above the same version without it. Between build identifiers, numeric
 * value decides first and the text breaks ties, so only identical versions compare equal.
 */
#include "platform/semver.h"

#include <gtest/gtest.h>

namespace {

using platform::compare_versions;
using platform::format_version;
using platform::parse_semver;

TEST(SemVer, ParsesAndFormatsValidVersions) {
    struct Row {
        const char* text;
        std::uint64_t major, minor, patch;
        std::size_t pre, build;
    };
    // pre and build count dot-separated identifiers: "1.0.0-rc.1+build.5.x" has 2 and 3. The last
    // row is the largest 64-bit value, still accepted.
    const Row rows[] = {
        {"0.3.6", 0, 3, 6, 0, 0},
        {"0.3.7-beta.1", 0, 3, 7, 2, 0},
        {"0.3.6+1", 0, 3, 6, 0, 1},
        {"1.0.0-rc.1+build.5.x", 1, 0, 0, 2, 3},
        {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, 0, 0},
    };
    for (const auto& row : rows) {
        auto v = parse_semver(row.text);
        ASSERT_TRUE(v.ok()) << row.text << ": " << v.error().message;
        EXPECT_EQ(v->major, row.major) << row.text;
        EXPECT_EQ(v->minor, row.minor) << row.text;
        EXPECT_EQ(v->patch, row.patch) << row.text;
        EXPECT_EQ(v->pre.size(), row.pre) << row.text;
        EXPECT_EQ(v->build.size(), row.build) << row.text;
        // The formatted text must equal the input, so nothing is normalized away in parsing.
        EXPECT_EQ(format_version(*v), row.text);
    }
}

TEST(SemVer, RefusesMalformedVersions) {
    // The refused forms: a missing or extra core part, a leading 'v', a leading zero in a core
    // number or a numeric prerelease identifier, an empty prerelease, build or identifier,
    // surrounding spaces, a non-numeric core part, one past the 64-bit limit, and a non-ASCII
    // identifier.
    for (const char* text : {"", "v0.3.6", "0.3", "0.3.6.1", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                             " 1.2.3", "1.2.3 ", "1.2.x", "18446744073709551616.0.0", "1.2.3-é"}) {
        EXPECT_FALSE(parse_semver(text).ok()) << "'" << text << "' should not parse";
    }
}

TEST(SemVer, OrdersByPrecedenceWithBuildMetadataAboveNone) {
    // Each version is greater than the one before it.
    const char* ascending[] = {
        "0.3.5",         "0.3.6-alpha",  "0.3.6-alpha.1", "0.3.6-alpha.beta", "0.3.6-beta", "0.3.6-beta.2",
        "0.3.6-beta.11", "0.3.6-rc.1",   "0.3.6",         "0.3.6+1",          "0.3.6+2",    "0.3.6+10",
        "0.3.6+a",       "0.3.7-beta.1", "0.3.7",         "0.10.0",           "1.0.0",
    };
    // Each neighbouring pair is checked both ways. For example, "beta.2" ranks below "beta.11"
    // because numeric identifiers compare by value, and "alpha.1" ranks below "alpha.beta" because
    // numeric ranks below alphanumeric.
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        auto lower = parse_semver(ascending[i - 1]).value();
        auto higher = parse_semver(ascending[i]).value();
        EXPECT_TRUE(compare_versions(lower, higher) < 0) << ascending[i - 1] << " < " << ascending[i];
        EXPECT_TRUE(compare_versions(higher, lower) > 0) << ascending[i] << " > " << ascending[i - 1];
    }
    // Identical build metadata compares equal.
    EXPECT_TRUE(compare_versions(parse_semver("0.3.6+b.1").value(), parse_semver("0.3.6+b.1").value()) == 0);
}

TEST(SemVer, OrdersNumericBuildIdentifiersByValueWhateverTheirLeadingZeros) {
    // Each pair is lower, higher. Build metadata may carry leading zeros, so
    // neither the number of digits nor the text gives the order; where the
    // values are equal, the texts decide, so that only equal versions
    // compare equal.
    const std::pair<const char*, const char*> rows[] = {
        {"1.0.0+01", "1.0.0+2"},
        {"1.0.0+007", "1.0.0+10"},
        {"1.0.0+0", "1.0.0+00001"},
        {"1.0.0+1.2", "1.0.0+01.5"},
        {"1.0.0+0000000000000000000000000009", "1.0.0+10"},
        {"1.0.0+18446744073709551615", "1.0.0+018446744073709551616"},
        {"1.0.0+99999999999999999999", "1.0.0+100000000000000000000"},
        {"1.0.0+0100000000000000000000", "1.0.0+a"},
        {"1.0.0+001", "1.0.0+01"},
        {"1.0.0+01", "1.0.0+1"},
        {"1.0.0+01.x", "1.0.0+1.x"},
    };
    // Each pair is checked in both directions, and the lower one must also equal itself.
    for (const auto& [lower_text, higher_text] : rows) {
        auto lower = parse_semver(lower_text).value();
        auto higher = parse_semver(higher_text).value();
        EXPECT_TRUE(compare_versions(lower, higher) < 0) << lower_text << " < " << higher_text;
        EXPECT_TRUE(compare_versions(higher, lower) > 0) << higher_text << " > " << lower_text;
        EXPECT_TRUE(compare_versions(lower, lower) == 0) << lower_text;
    }
}

}  // namespace
