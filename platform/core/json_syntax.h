// Whether a text is one JSON document (RFC 8259), and where it is not.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Arrays and objects nest at most this deep. A deeper text is refused, so
// that a reader of a checked text never runs out of depth.
inline constexpr std::size_t kJsonMaxDepth = 128;

// None when `text` is one JSON value with nothing but blanks around it.
// Otherwise its first fault, as in "expected `,` or `}` at line 1 column 12":
// what is wrong, then the line and the column (both counted from 1, the
// column in bytes) of the character where it shows, or of the place just
// past the end when the text ends too early. Numbers are checked for range
// only where a reader needs it: an integer may have any number of digits
// (a reader reports it as out of its range), a number with a fraction or an
// exponent must be a finite double.
std::optional<std::string> json_syntax_error(std::string_view text);

}  // namespace platform
