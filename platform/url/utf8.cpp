/*
 * Validates and repairs UTF-8 so that the URL code can work on plain bytes. decode_utf8_sequence
 * is the one decoder: it reports how many bytes a code point, or a maximal invalid subpart, spans,
 * and whether they were valid. is_valid_utf8 and append_utf8_replacing_invalid both step through
 * their input with it and skip ASCII bytes themselves. valid_utf8_view pairs a fast ASCII check
 * with those two and returns either the input itself or a repaired copy placed in storage the
 * caller owns.
 */
#include "url/utf8.h"

#include <cstdint>
#include <cstring>

namespace platform::url::detail {

bool is_ascii(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    // Eight bytes at a time: most URLs are ASCII and this check runs on all.
    while (n >= 8) {
        std::uint64_t word;
        // memcpy reads the eight bytes without an aligned or type-punned load, and the mask tests
        // all eight high bits at once.
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull) return false;
        p += 8;
        n -= 8;
    }
    for (; n != 0; --n, ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    }
    return true;
}

std::size_t decode_utf8_sequence(std::string_view s, std::size_t i, bool& valid) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    valid = false;
    if (lead < 0x80) {
        valid = true;
        return 1;
    }
    std::size_t needed;
    // These bounds apply only to the first continuation byte and are reset to 0x80..0xBF after it.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        // E0 requires A0 or above to reject overlong forms, and ED caps at 9F to exclude
        // surrogates; F0 and F4 do the same for overlong forms and values above U+10FFFF.
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF never start a sequence, so one byte is consumed as
        // invalid.
        return 1;
    }
    std::size_t seen = 0;
    while (seen < needed) {
        const std::size_t k = i + 1 + seen;
        // A missing or out-of-range continuation byte ends the subpart before that byte: E2 82 41
        // returns 2, leaving 41 to be read next.
        if (k >= s.size()) return 1 + seen;
        const unsigned char b = byte(k);
        if (b < lower || b > upper) return 1 + seen;
        lower = 0x80;
        upper = 0xBF;
        ++seen;
    }
    valid = true;
    return 1 + needed;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        bool valid;
        i += decode_utf8_sequence(bytes, i, valid);
        if (!valid) return false;
    }
    return true;
}

void append_utf8_replacing_invalid(std::string_view bytes, std::string& out) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // The run of ASCII bytes is copied with one append before anything is decoded.
        std::size_t run = i;
        while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        out.append(bytes.substr(i, run - i));
        i = run;
        if (i >= bytes.size()) break;
        bool valid;
        const std::size_t length = decode_utf8_sequence(bytes, i, valid);
        if (valid) {
            out.append(bytes.substr(i, length));
        } else {
            // Each invalid subpart becomes one U+FFFD, so E2 82 41 turns into EF BF BD 41.
            out.append(kReplacementCharacter);
        }
        i += length;
    }
}

std::string_view valid_utf8_view(std::string_view bytes, std::string& storage) {
    // is_ascii is the cheap common path; full validation runs only when some byte is 0x80 or
    // above.
    if (is_ascii(bytes) || is_valid_utf8(bytes)) return bytes;
    // storage is cleared first, so a reused buffer ends up holding only this repair.
    storage.clear();
    append_utf8_replacing_invalid(bytes, storage);
    return storage;
}

}  // namespace platform::url::detail
