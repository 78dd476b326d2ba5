/*
 * Turns a UTF-8 pattern string into tokens that end with an End token. tokenize decodes the input
 * to code points and runs a Tokenizer, whose index_ marks the start of the token being read; every
 * add_token records a token at index_ and moves index_ to a given next position. next_index_ and
 * code_point_ form a look-ahead cursor that name() and regexp() advance to scan a whole ":name" or
 * "(...)" construct, which then becomes one token. Under Strict, a tokenizing error is stored in
 * error_ and run() returns it; under Lenient, it becomes an InvalidChar token and scanning goes
 * on.
 */
#include "platform/url/pattern/tokenizer.h"

#include <optional>

#include "platform/url/pattern/code_points.h"
#include "platform/url/pattern/identifier_chars.h"

namespace platform::urlpattern::internal {
namespace {

// One pass over the code points, with the field names of the standard's
// tokenizer so the two can be read side by side.
class Tokenizer {
public:
    // The input is held as UTF-32, so token indices and error indices count code points, not
    // bytes.
    Tokenizer(std::u32string input, TokenizePolicy policy) : input_(std::move(input)), policy_(policy) {}

    std::variant<std::vector<Token>, PatternError> run() {
        // Every case moves index_ forward through add_token or a helper; a helper returns false
        // only under Strict, and that breaks out of the switch to the return of error_.
        while (index_ < input_.size()) {
            seek_and_get_next_code_point(index_);
            switch (code_point_) {
                case U'*':
                    add_token_with_default_position_and_length(TokenType::Asterisk);
                    continue;
                case U'+':
                case U'?':
                    add_token_with_default_position_and_length(TokenType::OtherModifier);
                    continue;
                case U'\\': {
                    // A backslash that is the last code point has nothing to escape; under Lenient
                    // it becomes an InvalidChar token whose value is the backslash, and index_
                    // moves past it.
                    if (index_ == input_.size() - 1) {
                        if (!tokenizing_error(next_index_, index_, "a \"\\\" at the end escapes nothing")) break;
                        continue;
                    }
                    // The token value is only the escaped code point: "\\:" at index 0 gives an
                    // EscapedChar token with value ":" and index 0, and index_ moves to 2.
                    const std::size_t escaped_index = next_index_;
                    get_next_code_point();
                    add_token_with_default_length(TokenType::EscapedChar, next_index_, escaped_index);
                    continue;
                }
                case U'{':
                    add_token_with_default_position_and_length(TokenType::Open);
                    continue;
                case U'}':
                    add_token_with_default_position_and_length(TokenType::Close);
                    continue;
                case U':':
                    if (!name()) break;
                    continue;
                case U'(':
                    if (!regexp()) break;
                    continue;
                default:
                    add_token_with_default_position_and_length(TokenType::Char);
                    continue;
            }
            // Reached only through a break, which follows only a Strict tokenizing error, so
            // error_ is set here.
            return std::move(*error_);
        }
        // The End token has an empty value and its index equals the number of code points.
        add_token_with_default_length(TokenType::End, index_, index_);
        return std::move(tokens_);
    }

private:
    // Scans from the code point after ":" while code points are valid name code points (the first
    // one is checked by the start rule); name_position stops at the first rejected one. Example:
    // ":foo/" gives name_start 1 and a stop at 4, so a Name token "foo" at index 0, and index_
    // becomes 4.
    bool name() {
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        while (name_position < input_.size()) {
            seek_and_get_next_code_point(name_position);
            if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
            name_position = next_index_;
        }
        // No name code point followed the ":"; since next_position is name_start and the value
        // starts at index_, a Lenient InvalidChar token holds only ":" and scanning resumes right
        // after it.
        if (name_position <= name_start) {
            return tokenizing_error(name_start, index_, "invalid name; \":\" must be followed by a name");
        }
        add_token_with_default_length(TokenType::Name, name_position, name_start);
        return true;
    }

    // depth counts open parentheses from the "(" that called this; the token value is everything
    // between it and its matching ")". Example: "(a(?:b))" gives regexp_start 1, a stop at 8,
    // length 8 - 1 - 1 = 6, and value "a(?:b)".
    bool regexp() {
        int depth = 1;
        std::size_t regexp_position = next_index_;
        const std::size_t regexp_start = regexp_position;
        const char* error = nullptr;
        while (regexp_position < input_.size()) {
            seek_and_get_next_code_point(regexp_position);
            if (!is_ascii(code_point_)) {
                error = "a regular expression group may hold only ASCII characters";
                break;
            }
            // A "?" directly after the opening "(" is rejected.
            if (regexp_position == regexp_start && code_point_ == U'?') {
                error = "a regular expression group must not start with \"?\"";
                break;
            }
            // A backslash and the code point after it are consumed together, so an escaped "(" or
            // ")" never changes depth; only the escaped code point is checked for ASCII.
            if (code_point_ == U'\\') {
                if (regexp_position == input_.size() - 1) {
                    error = "a regular expression group ends in a lone \"\\\"";
                    break;
                }
                get_next_code_point();
                if (!is_ascii(code_point_)) {
                    error = "a regular expression group may hold only ASCII characters";
                    break;
                }
                regexp_position = next_index_;
                continue;
            }
            // When depth returns to 0, regexp_position points just past the closing ")"; if the
            // input runs out first, depth stays above 0.
            if (code_point_ == U')') {
                --depth;
                if (depth == 0) {
                    regexp_position = next_index_;
                    break;
                }
            } else if (code_point_ == U'(') {
                // A nested "(" must be followed by "?"; the look-ahead consumes one code point,
                // then next_index_ is restored so that the "?" is scanned again on the next pass.
                ++depth;
                if (regexp_position == input_.size() - 1) {
                    error = "a regular expression group is not closed";
                    break;
                }
                const std::size_t temporary_position = next_index_;
                get_next_code_point();
                if (code_point_ != U'?') {
                    error = "a group inside a regular expression group must start with \"(?\" (capturing groups are not allowed)";
                    break;
                }
                next_index_ = temporary_position;
            }
            regexp_position = next_index_;
        }
        // All regexp errors put the value at index_ (the "(") and the next position at
        // regexp_start, so a Lenient InvalidChar token covers only "(" and scanning resumes just
        // after it.
        if (error) return tokenizing_error(regexp_start, index_, error);
        if (depth != 0) return tokenizing_error(regexp_start, index_, "a regular expression group is not closed");
        // The 1 removes the closing ")" from the length, so "()" gives 0 and is rejected.
        const std::size_t regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) return tokenizing_error(regexp_start, index_, "a regular expression group is empty");
        add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
        return true;
    }

    // Returns false when the policy makes the error fatal (then error_ holds it).
    bool tokenizing_error(std::size_t next_position, std::size_t value_position, const char* what) {
        // The message reports index_, the start of the token being read, not value_position.
        if (policy_ == TokenizePolicy::Strict) {
            error_ = PatternError{std::string(what) + " at index " + std::to_string(index_)};
            return false;
        }
        add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
        return true;
    }

    // Reads the code point at next_index_ and moves past it; callers make sure next_index_ is
    // below the input size first.
    void get_next_code_point() { code_point_ = input_[next_index_++]; }
    void seek_and_get_next_code_point(std::size_t index) {
        next_index_ = index;
        get_next_code_point();
    }

    // The token's index is index_ and its value is the code points [value_position, value_position
    // + value_length) re-encoded as UTF-8; moving index_ to next_position is how each token
    // consumes input.
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
        tokens_.push_back(Token{type, index_, encode_utf8(std::u32string_view(input_).substr(value_position, value_length))});
        index_ = next_position;
    }
    void add_token_with_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    // The default token spans one code point, from index_ to next_index_.
    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, next_index_, index_);
    }

    std::u32string input_;
    TokenizePolicy policy_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    std::size_t next_index_ = 0;
    char32_t code_point_ = 0;
    // Set only when a Strict policy turns a tokenizing error fatal.
    std::optional<PatternError> error_;
};

}  // namespace

std::variant<std::vector<Token>, PatternError> tokenize(std::string_view input, TokenizePolicy policy) {
    return Tokenizer(decode_utf8(input), policy).run();
}

}  // namespace platform::urlpattern::internal
