/*
 * Converts between UTF-8 bytes and code points. decode_one is the shared core: it reads a lead
 * byte and narrows the allowed range of the first continuation byte for E0, ED, F0 and F4 leads.
 * This rejects overlong forms, surrogates and values above U+10FFFF. On any failure it returns
 * U+FFFD and leaves pos after the last byte that was still acceptable. decode_utf8 and
 * is_valid_utf8 both loop over decode_one, while to_valid_utf8 returns valid input unchanged and
 * otherwise decodes and re-encodes it, so each bad sequence becomes the three bytes of U+FFFD.
 */
#include "platform/url/pattern/code_points.h"

namespace platform::urlpattern::internal {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos`, advancing it past the consumed bytes.
// Follows the Encoding Standard's UTF-8 decoder: a lead byte with a bad
// continuation consumes only the bytes that were valid so far.
char32_t decode_one(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // pos moves past the lead before any check, so an invalid lead such as 0x80 or 0xC0 consumes
    // exactly one byte.
    const unsigned char lead = byte(pos++);
    if (lead < 0x80) return lead;
    int needed = 0;
    char32_t cp = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        // Only the first continuation byte's range depends on the lead; the loop resets the range
        // to 80..BF after that byte. An E0 lead followed by 80..9F would be overlong, and an ED
        // lead followed by A0..BF would be a surrogate.
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
        needed = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
        needed = 3;
        cp = lead & 0x07;
    } else {
        return kReplacement;
    }
    for (int i = 0; i < needed; ++i) {
        // A sequence cut off at the end of the text yields one U+FFFD covering all the bytes read
        // so far.
        if (pos >= s.size()) return kReplacement;
        const unsigned char next = byte(pos);
        // The offending byte is not consumed, so it starts the next decode; for example, E2 41
        // gives U+FFFD and then 'A'.
        if (next < lower || next > upper) return kReplacement;
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (next & 0x3F);
        ++pos;
    }
    return cp;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // Reserving one code point per byte is an upper bound, because every code point takes at least
    // one byte.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back(decode_one(text, pos));
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Picks the 1- to 4-byte form from the code point's size. For example, U+00E9 takes the second
    // branch: 0xC0|3 and 0x80|0x29 give C3 A9.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    // Reserving one byte per code point fits ASCII exactly; longer code points simply grow the
    // string.
    out.reserve(text.size());
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = decode_one(text, pos);
        // A genuine U+FFFD is three bytes long; a replacement produced for an
        // invalid sequence never is.
        if (cp == kReplacement && pos - start != 3) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    // Valid input is copied directly, without a round trip through code points.
    if (is_valid_utf8(text)) return std::string(text);
    return encode_utf8(decode_utf8(text));
}

}  // namespace platform::urlpattern::internal
