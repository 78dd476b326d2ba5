// Percent-encoding and -decoding (URL Standard §1.3).
#pragma once

#include <string>
#include <string_view>

#include "url/char_classes.h"

namespace platform::url::detail {

// Appends valid UTF-8 `text`, percent-encoding every byte in `set`. Runs of
// bytes outside the set are copied at once.
void append_percent_encoded(std::string& out, std::string_view text, const ByteSet& set);

// As above, with U+0020 written as "+" (application/x-www-form-urlencoded).
void append_percent_encoded_space_as_plus(std::string& out, std::string_view text, const ByteSet& set);

// Percent-decodes bytes: "%" and two hex digits become that byte, everything
// else (a lone "%" included) is kept.
void append_percent_decoded(std::string& out, std::string_view bytes);

}  // namespace platform::url::detail
