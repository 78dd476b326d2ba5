// Compact JSON writing: the framework's results and the program's files are
// written with fixed key orders, so a small writer serves.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` as a JSON string literal with the standard escapes (control
// characters as \u00XX, the two-character forms where JSON has them).
std::string json_quote(std::string_view text);

}  // namespace platform
