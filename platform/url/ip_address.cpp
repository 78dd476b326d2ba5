// IPv4 (§3.5 "IPv4 parser", "ends in a number") and IPv6 (§3.5 "IPv6
// parser", §3.6 serializers).
#include <charconv>

#include "url/char_classes.h"
#include "url/host.h"

namespace platform::url::detail {

namespace {

// Larger than any value an IPv4 address can take; numbers are clamped to it
// so that arbitrarily long digit strings cannot overflow.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;

// IPv4 number parser: decimal, "0x" hexadecimal or leading-"0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part is never a number, so "1..2" and a leading "." make parse_ipv4 fail; both
    // callers drop one trailing "." before this is reached.
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // The rest may be empty after "0x": "0x" alone skips the loop below and gives 0.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit;
        if (radix == 16 && is_ascii_hex(c)) {
            digit = hex_value(c);
        } else if (c >= '0' && c <= '9' && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        // Once clamped, value stays at most 2^40, so the next value * 16 + 15 still fits in 64
        // bits; a clamped number is above every limit parse_ipv4 allows, so it still fails there.
        if (value > kNumberCap) value = kNumberCap;
    }
    return value;
}

// The last part of strictly splitting on ".", a trailing empty part dropped
// ("a.b." gives "b", "." gives "").
std::string_view last_ipv4_part(std::string_view input) {
    // Only one trailing "." goes: "a.b.." gives "", because the part after the last remaining dot
    // is empty.
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    const std::size_t dot = input.rfind('.');
    return dot == std::string_view::npos ? input : input.substr(dot + 1);
}

}  // namespace

bool ends_in_a_number(std::string_view input) {
    const std::string_view last = last_ipv4_part(input);
    if (!last.empty()) {
        // An all-digit part counts even when the number parser would reject it: "a.09" (not valid
        // octal) ends in a number, so parse_ipv4 is then tried and fails.
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    // Other parts count only if they parse, so "a.0x1f" ends in a number and "a.com" does not; an
    // empty part gives false.
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    // A trailing "." ends the last part rather than starting an empty one.
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        const std::string_view part =
            input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A fifth part fails; the check comes before it is stored, so numbers never overflows.
        if (count == 4) return std::nullopt;
        const std::optional<std::uint64_t> number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last part fills the bytes the earlier ones leave: with count parts the limit is 256^(5 -
    // count), so one part may reach 2^32 - 1 and the fourth of four only 255; count is at least 1
    // here.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit) return std::nullopt;
    std::uint64_t address = numbers[count - 1];
    // Earlier parts fill from the top byte down: "1.2.3" gives 1 << 24 + 2 << 16 + 3 = 0x01020003.
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

void append_ipv4(std::string& out, std::uint32_t address) {
    // Each number gets a buffer of its own and the dots go straight to the
    // string: with one shared buffer, the optimizer follows to_chars' error
    // path (which returns the buffer's end) and sees the dot written past it.
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Three characters hold any byte's decimal form, 0 to 255.
        char digits[3];
        char* const end = std::to_chars(digits, digits + sizeof digits, (address >> shift) & 0xFF).ptr;
        out.append(digits, end);
        if (shift != 0) out += '.';
    }
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    // Fields start at zero, so fields never written and the compressed run stay 0.
    Ipv6Address address{};
    std::size_t field_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const std::size_t n = input.size();
    // at() gives '\0' past the end, so the lookahead below needs no bounds check.
    const auto at = [&](std::size_t i) { return i < n ? input[i] : '\0'; };
    const auto eof = [&] { return pointer >= n; };

    // A leading ':' must begin "::"; the compressed run is counted as one field.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        ++field_index;
        compress = field_index;
    }
    while (!eof()) {
        if (field_index == 8) return std::nullopt;
        if (input[pointer] == ':') {
            // Only one "::" is allowed: "1::2::3" fails.
            if (compress) return std::nullopt;
            ++pointer;
            ++field_index;
            compress = field_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits per field; a fifth digit is neither '.' nor ':' and fails below.
        while (length < 4 && !eof() && is_ascii_hex(input[pointer])) {
            value = value * 16 + hex_value(input[pointer]);
            ++pointer;
            ++length;
        }
        if (!eof() && input[pointer] == '.') {
            if (length == 0) return std::nullopt;
            // The digits began an IPv4 tail, so they are read again as decimal.
            pointer -= length;
            // The tail fills two fields, so it must start at field 6 or earlier.
            if (field_index > 6) return std::nullopt;
            unsigned numbers_seen = 0;
            while (!eof()) {
                std::optional<unsigned> ipv4_part;
                if (numbers_seen > 0) {
                    if (input[pointer] == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (eof() || !is_ascii_digit(input[pointer])) return std::nullopt;
                while (!eof() && is_ascii_digit(input[pointer])) {
                    const unsigned number = static_cast<unsigned>(input[pointer] - '0');
                    if (!ipv4_part) {
                        ipv4_part = number;
                    } else if (*ipv4_part == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_part = *ipv4_part * 10 + number;
                    }
                    if (*ipv4_part > 255) return std::nullopt;
                    ++pointer;
                }
                address[field_index] = static_cast<std::uint16_t>(address[field_index] * 0x100 + *ipv4_part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++field_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (!eof() && input[pointer] == ':') {
            ++pointer;
            // A single ':' at the end fails: "1:".
            if (eof()) return std::nullopt;
        } else if (!eof()) {
            return std::nullopt;
        }
        address[field_index] = static_cast<std::uint16_t>(value);
        ++field_index;
    }
    if (compress) {
        // swaps counts the fields written after "::", moved to the end last first. For "::1",
        // compress is 1 and field_index 2, so field 7 swaps with field 1: 0:0:0:0:0:0:0:1.
        std::size_t swaps = field_index - *compress;
        field_index = 7;
        while (field_index != 0 && swaps > 0) {
            std::swap(address[field_index], address[*compress + swaps - 1]);
            --field_index;
            --swaps;
        }
    } else if (field_index != 8) {
        return std::nullopt;
    }
    return address;
}

void append_ipv6(std::string& out, const Ipv6Address& address) {
    // Compress the first longest run of two or more zero fields.
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a lone zero field uncompressed; the strict comparison keeps the first
    // of equal runs: 1:0:0:2:0:0:3:4 compresses at field 1.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        // The previous field already ended in ':', so one more makes "::"; a run at field 0 needs
        // both. A run reaching field 7 ends the output there, as in "1::".
        if (compress == i) {
            out.append(i == 0 ? "::" : ":");
            ignore_zero = true;
            continue;
        }
        char text[4];
        // Lowercase hex without leading zeros; four characters hold 0xffff.
        const auto result = std::to_chars(text, text + 4, address[i], 16);
        out.append(text, result.ptr);
        if (i != 7) out.push_back(':');
    }
}

}  // namespace platform::url::detail
