// The URL Pattern tokenizer (URL Pattern Standard §1.2 "Tokenizing").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/url/pattern/urlpattern.h"

namespace platform::urlpattern::internal {

enum class TokenType {
    Open,           // {
    Close,          // }
    Regexp,         // (...)
    Name,           // :name
    Char,
    EscapedChar,    // \x
    OtherModifier,  // ? or +
    Asterisk,       // *
    End,
    InvalidChar,    // only under the lenient policy
};

// Strict turns every tokenizing error into a PatternError; lenient (used by
// the constructor-string parser) records an invalid-char token and goes on.
enum class TokenizePolicy { Strict, Lenient };

struct Token {
    TokenType type = TokenType::InvalidChar;
    std::size_t index = 0;  // code point index of the token's first code point
    std::string value;      // UTF-8
};

std::variant<std::vector<Token>, PatternError> tokenize(std::string_view input, TokenizePolicy policy);

}  // namespace platform::urlpattern::internal
