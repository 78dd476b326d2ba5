/*
 * Parses, formats and orders semantic versions: major.minor.patch, then optional '-' pre-release
 * and '+' build identifiers. parse_semver splits the text at the first '+' and then at the first
 * '-' before reading the three numbers. compare_versions orders by the numbers and puts a release
 * above its pre-releases. It then compares the pre-release and build lists, using the texts as the
 * last tie-break, so that the order agrees with textual equality.
 */
#include "platform/semver.h"

#include <algorithm>
#include <charconv>

namespace platform {
namespace {

// True only for a non-empty string of ASCII digits.
bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts "0" but refuses "00" and "01"; a value above the uint64 maximum fails in from_chars and
// gets the overflow message.
Result<std::uint64_t> parse_number(std::string_view part, const char* what) {
    if (part.empty()) return Error(std::string("empty string, expected a semver version"));
    if (!is_digits(part)) return Error(std::string("unexpected character in ") + what + " version number");
    if (part.size() > 1 && part[0] == '0')
        return Error(std::string("invalid leading zero in ") + what + " version number");
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || ptr != part.data() + part.size())
        return Error(std::string("value of ") + what + " version number exceeds u64::MAX");
    return value;
}

// Splits at every '.'; an empty segment, as in "a..b", "a." or an empty text, is an error. Leading
// zeros are refused only in numeric pre-release identifiers, so build metadata "001" is kept.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre) {
    std::vector<std::string> out;
    const char* what = pre ? "pre-release" : "build metadata";
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return Error(std::string("empty identifier segment in ") + what);
        for (char c : id)
            if (!is_identifier_char(c)) return Error(std::string("unexpected character in ") + what);
        if (pre && id.size() > 1 && id[0] == '0' && is_digits(id))
            return Error(std::string("invalid leading zero in pre-release identifier"));
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Digit strings of any length by their value: build metadata may carry
// leading zeros, so neither the length nor the text alone gives the order.
std::strong_ordering compare_numeric_values(std::string_view a, std::string_view b) {
    // Strips leading zeros; an all-zero string becomes empty, so "000" and "0" compare equal.
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    // Once zeros are gone, the longer digit string is the larger value; for example, "0099" <
    // "100" compares 2 digits against 3.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// Precedence alone: numeric identifiers by value and below alphanumeric
// ones, alphanumeric ones by their bytes, then the longer list above.
std::strong_ordering compare_precedence(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        bool an = is_digits(a[i]);
        bool bn = is_digits(b[i]);
        if (an && bn) {
            if (auto c = compare_numeric_values(a[i], b[i]); c != 0) return c;
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i].compare(b[i]); c != 0) {
            return c <=> 0;
        }
    }
    // When one list is a prefix of the other, the longer one ranks higher, so 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return a.size() <=> b.size();
}

// Lists that differ only in leading zeros ("01" and "1") have the same
// precedence but are different versions (== compares the text, and so does
// the check of a signed version); their texts then decide, so that the order
// stays total and agrees with ==.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (auto c = compare_precedence(a, b); c != 0) return c;
    // Comparing the vectors orders the identifier texts element by element by their bytes.
    return a <=> b;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return Error(std::string("empty string, expected a semver version"));
    std::string_view core = text;
    std::string_view pre;
    std::string_view build;
    bool has_pre = false;
    bool has_build = false;
    // The first '+' starts build metadata, so a '-' after it belongs to the build, as in
    // "1.0.0+a-b".
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    // The first '-' in what is left starts the pre-release, so "1.0.0-rc-1" has the single
    // identifier "rc-1".
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    SemVer v;
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    const char* names[] = {"major", "minor", "patch"};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = core.find('.', start);
        // Major and minor must each be followed by '.'; "1.2" fails while looking for the patch
        // number.
        if (i < 2 && dot == std::string_view::npos)
            return Error(std::string("unexpected end of input while parsing ") + names[i + 1] + " version number");
        if (i == 2 && dot != std::string_view::npos)
            return Error(std::string("unexpected character '.' after patch version number"));
        std::string_view part = core.substr(start, i < 2 ? dot - start : std::string_view::npos);
        auto n = parse_number(part, names[i]);
        if (!n) return n.take_error();
        *parts[i] = n.value();
        start = dot + 1;
    }
    // A '-' or '+' with nothing after it still sets its flag, so "1.0.0-" fails with an empty
    // identifier segment.
    if (has_pre) {
        auto ids = parse_identifiers(pre, true);
        if (!ids) return ids.take_error();
        v.pre = std::move(ids.value());
    }
    if (has_build) {
        auto ids = parse_identifiers(build, false);
        if (!ids) return ids.take_error();
        v.build = std::move(ids.value());
    }
    return v;
}

// Text parsed by parse_semver comes back unchanged, since its numbers have no leading zeros and
// its identifiers are kept as written.
std::string format_version(const SemVer& v) {
    std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    auto join = [&out](char lead, const std::vector<std::string>& ids) {
        if (ids.empty()) return;
        out += lead;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i) out += '.';
            out += ids[i];
        }
    };
    join('-', v.pre);
    join('+', v.build);
    return out;
}

// A negative result means a ranks below b; the result is equal only when every part, including the
// build texts, matches.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
    // Build metadata ranks above none, then compares identifier by identifier.
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_identifiers(a.build, b.build);
}

}  // namespace platform
