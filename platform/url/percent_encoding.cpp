/*
 * Percent-encodes and percent-decodes byte strings for URL components. The public
 * utf8_percent_encode first repairs its input into valid UTF-8 through valid_utf8_view. It then
 * passes the text to one of the two detail encoders, which append to a string the caller owns;
 * percent_decode wraps the decoder the same way. Every escape is written with upper-case hex
 * digits, and decoding cannot fail, since a malformed escape passes through unchanged.
 */
#include "url/percent_encoding.h"

#include "url/url.h"
#include "url/utf8.h"

namespace platform::url {
namespace detail {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

void append_escape(std::string& out, unsigned char b) {
    // The high nibble comes before the low one: byte 0xE9 gives "%E9" and byte 0x20 gives "%20".
    const char escape[3] = {'%', kUpperHex[b >> 4], kUpperHex[b & 0xF]};
    out.append(escape, 3);
}

}  // namespace

void append_percent_encoded(std::string& out, std::string_view text, const ByteSet& set) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Scans ahead to the next byte in the set, so the whole run before it is appended in one
        // call rather than byte by byte.
        std::size_t run = i;
        while (run < n && !set.contains(text[run])) ++run;
        out.append(text.data() + i, run - i);
        // No byte is left to escape, and the tail run has already been written.
        if (run == n) break;
        append_escape(out, static_cast<unsigned char>(text[run]));
        i = run + 1;
    }
}

void append_percent_encoded_space_as_plus(std::string& out, std::string_view text, const ByteSet& set) {
    for (char c : text) {
        // Space is tested before the set, so it becomes "+" even when the set contains it.
        if (c == ' ') {
            out.push_back('+');
        } else if (set.contains(c)) {
            append_escape(out, static_cast<unsigned char>(c));
        } else {
            out.push_back(c);
        }
    }
}

void append_percent_decoded(std::string& out, std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t percent = bytes.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(bytes.substr(i));
            return;
        }
        out.append(bytes.substr(i, percent - i));
        // The test percent + 2 < n makes sure both digits exist. A trailing "%4" or a "%zz" keeps
        // its "%" as is, and scanning resumes right after it, so "%%41" yields "%A".
        if (percent + 2 < n && is_ascii_hex(bytes[percent + 1]) && is_ascii_hex(bytes[percent + 2])) {
            // The two digits combine as high * 16 + low: "%41" gives 4 * 16 + 1 = 65, which is
            // 'A'.
            out.push_back(static_cast<char>(hex_value(bytes[percent + 1]) * 16 + hex_value(bytes[percent + 2])));
            i = percent + 3;
        } else {
            out.push_back('%');
            i = percent + 1;
        }
    }
}

}  // namespace detail

std::string utf8_percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
    std::string storage;
    // storage holds the repaired copy when the input is not valid UTF-8, so it must outlive text.
    const std::string_view text = detail::valid_utf8_view(input, storage);
    std::string out;
    // The input size is only a lower bound, since each escape adds two bytes.
    out.reserve(text.size());
    if (space_as_plus) {
        detail::append_percent_encoded_space_as_plus(out, text, detail::encode_set(set));
    } else {
        detail::append_percent_encoded(out, text, detail::encode_set(set));
    }
    return out;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    detail::append_percent_decoded(out, input);
    return out;
}

}  // namespace platform::url
