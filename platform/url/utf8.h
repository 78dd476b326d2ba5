// UTF-8 as the Encoding Standard's decoder reads it: each maximal invalid
// subsequence becomes one U+FFFD. The URL code keeps text as UTF-8 bytes and
// makes it valid once at the edge, so that everything after works on bytes.
#pragma once

#include <string>
#include <string_view>

namespace platform::url::detail {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool is_ascii(std::string_view bytes);

// Decodes one code point's worth of bytes starting at `i`. Returns the number
// of bytes consumed; `valid` tells whether they formed a scalar value. An
// invalid sequence consumes its maximal subpart (at least one byte), which is
// exactly what the Encoding Standard's UTF-8 decoder replaces by one U+FFFD.
std::size_t decode_utf8_sequence(std::string_view s, std::size_t i, bool& valid);
bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out`, each invalid sequence replaced by U+FFFD.
void append_utf8_replacing_invalid(std::string_view bytes, std::string& out);

// `bytes` itself when it is valid UTF-8, else its repaired copy in `storage`.
std::string_view valid_utf8_view(std::string_view bytes, std::string& storage);

}  // namespace platform::url::detail
