// Rewriting an ECMAScript regular expression (the "v" flag's syntax, as URL
// patterns create them) into PCRE2 syntax with the same meaning.
//
// The translator checks the ECMAScript grammar itself, so that a pattern
// which ECMAScript rejects is rejected here too even where PCRE2 would
// accept it (e.g. "\m", "a**", "x{"), and writes out the constructs whose
// meaning differs: ".", "\s", "\v", "\u", "\p{...}" names, and the "v"
// flag's class set operations ("[[a-z]--a]", "[\d&&[0-1]]", "\q{...}"),
// which become lookaheads. What it cannot express it rejects with a reason.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace platform::urlpattern::internal {

struct RegexTranslationError {
    std::string message;
};

std::variant<std::string, RegexTranslationError> translate_ecmascript_regex(std::string_view pattern);

}  // namespace platform::urlpattern::internal
