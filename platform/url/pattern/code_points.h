// UTF-8 <-> code points. Pattern strings and their indices are defined over
// code points; everything else in the library stays UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace platform::urlpattern::internal {

// Decodes UTF-8 the way the WHATWG Encoding Standard does: each maximal
// invalid subsequence becomes one U+FFFD, so surrogate encodings never appear.
std::u32string decode_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view text);

// The same text with invalid sequences replaced by U+FFFD (unchanged when
// already valid).
std::string to_valid_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

inline bool is_ascii(char32_t cp) { return cp < 0x80; }
inline bool is_ascii_digit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }
inline bool is_ascii_hex_digit(char32_t cp) {
    return is_ascii_digit(cp) || (cp >= U'a' && cp <= U'f') || (cp >= U'A' && cp <= U'F');
}
inline bool is_ascii_alpha(char32_t cp) { return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z'); }

}  // namespace platform::urlpattern::internal
