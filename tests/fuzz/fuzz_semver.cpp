// Up to three version texts, one a line, through the version parser. What
// parses must format back to its own text and agree with a reference
// reading of the grammar; and the order must be total on every triple:
// compare(a, a) is equal, compare(a, b) is the reverse of compare(b, a),
// equal exactly when a == b, transitive, and the same as a reference order
// written from the rules (numbers by value at any length, a release above
// its pre-releases, build metadata above none; equal values by their text).
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/semver.h"

namespace {

using platform::SemVer;

[[noreturn]] void finding() { std::abort(); }

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// Whether `text` is a version by the grammar: three numbers without
// leading zeros that fit 64 bits, then optional "-" pre-release and "+"
// build identifiers, non-empty, of [0-9A-Za-z-], pre-release numbers
// without leading zeros.
bool reference_valid(std::string_view text) {
    auto identifier_ok = [](std::string_view id) {
        return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        });
    };
    std::string_view core = text, pre, build;
    bool has_pre = false, has_build = false;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1), core = core.substr(0, plus), has_build = true;
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1), core = core.substr(0, dash), has_pre = true;
    }
    auto numbers = split(core, '.');
    if (numbers.size() != 3) return false;
    for (auto n : numbers) {
        if (!all_digits(n) || (n.size() > 1 && n[0] == '0')) return false;
        // 18446744073709551615 is the largest that 64 bits hold.
        if (n.size() > 20 || (n.size() == 20 && n > "18446744073709551615")) return false;
    }
    if (has_pre)
        for (auto id : split(pre, '.'))
            if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return false;
    if (has_build)
        for (auto id : split(build, '.'))
            if (!identifier_ok(id)) return false;
    return true;
}

// Numbers by value: the shorter is padded with zeros on the left.
std::strong_ordering by_value(std::string a, std::string b) {
    const std::size_t width = std::max(a.size(), b.size());
    a.insert(0, width - a.size(), '0');
    b.insert(0, width - b.size(), '0');
    return a <=> b;
}

std::strong_ordering reference_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool an = all_digits(a[i]), bn = all_digits(b[i]);
        std::strong_ordering c = an && bn   ? by_value(a[i], b[i])
                                 : an != bn ? (an ? std::strong_ordering::less : std::strong_ordering::greater)
                                            : a[i] <=> b[i];
        if (c != 0) return c;
    }
    return a.size() <=> b.size();
}

std::strong_ordering reference_order(const SemVer& a, const SemVer& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x <=> y;
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = reference_identifiers(a.pre, b.pre); c != 0) return c;
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    if (auto c = reference_identifiers(a.build, b.build); c != 0) return c;
    // Equal precedence, different texts ("01" and "1").
    if (auto c = a.pre <=> b.pre; c != 0) return c;
    return a.build <=> b.build;
}

std::strong_ordering reversed(std::strong_ordering c) { return 0 <=> c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<SemVer> versions;
    for (auto line : split(input, '\n')) {
        if (versions.size() == 3) break;
        auto parsed = platform::parse_semver(line);
        if (parsed.ok() != reference_valid(line)) finding();
        if (!parsed) {
            if (parsed.error().message.empty()) finding();
            continue;
        }
        if (platform::format_version(parsed.value()) != line) finding();
        versions.push_back(std::move(parsed.value()));
    }
    for (const auto& a : versions) {
        if (platform::compare_versions(a, a) != 0) finding();
        for (const auto& b : versions) {
            const auto ab = platform::compare_versions(a, b);
            if (ab != reversed(platform::compare_versions(b, a))) finding();
            if ((ab == 0) != (a == b)) finding();
            if (ab != reference_order(a, b)) finding();
            for (const auto& c : versions) {
                const auto bc = platform::compare_versions(b, c);
                const auto ac = platform::compare_versions(a, c);
                if (ab <= 0 && bc <= 0 && !(ac <= 0)) finding();
                if (ab < 0 && bc <= 0 && !(ac < 0)) finding();
            }
        }
    }
    return 0;
}
