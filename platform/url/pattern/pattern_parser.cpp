/*
 * Turns a pattern string into a list of parts. Strict tokenizing runs first, and then
 * PatternParser walks the tokens once, front to back. Literal characters accumulate in a pending
 * fixed value. That value is encoded with the caller's callback and flushed as a FixedText part
 * whenever a name, regexp, wildcard or group is about to be added, or at the end. Each named or
 * unnamed group becomes one part carrying its prefix, suffix, modifier and name, with unnamed
 * groups numbered from "0". A failure from the tokenizer, the callback or the grammar stops
 * parsing and is returned as a PatternError.
 */
#include "platform/url/pattern/pattern_parser.h"

#include <optional>

#include "platform/url/pattern/pattern_generation.h"
#include "platform/url/pattern/tokenizer.h"

namespace platform::urlpattern::internal {
namespace {

// Renders a token for error messages the way it looked in the pattern; e.g. a Name token "id"
// reads as ":id" and a Regexp token as "(...)".
std::string describe(const Token& token) {
    switch (token.type) {
        case TokenType::End: return "the end of the pattern";
        case TokenType::Regexp: return "\"(" + token.value + ")\"";
        case TokenType::Name: return "\":" + token.value + "\"";
        case TokenType::EscapedChar: return "\"\\" + token.value + "\"";
        default: return "\"" + token.value + "\"";
    }
}

// The standard's pattern parser; members keep its field names.
class PatternParser {
public:
    // The options and callback are held by reference, so both must outlive the parser; the segment
    // wildcard regexp is built once for the comparisons in add_part.
    PatternParser(std::vector<Token> tokens, const PatternOptions& options, const EncodingCallback& callback)
        : token_list_(std::move(tokens)),
          options_(options),
          encoding_callback_(callback),
          segment_wildcard_regexp_(generate_segment_wildcard_regexp(options)) {}

    // Each pass tries, in order: an optional char followed by a name and/or a regexp or wildcard;
    // a plain or escaped char; a "{...}" group; and finally a required End token.
    std::variant<std::vector<Part>, PatternError> run() {
        while (index_ < token_list_.size()) {
            const Token* char_token = try_consume_token(TokenType::Char);
            // A char consumed here but not followed by a name or wildcard is not lost; it becomes
            // fixed text below.
            const Token* name_token = try_consume_token(TokenType::Name);
            const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
            if (name_token || regexp_or_wildcard_token) {
                std::string prefix = char_token ? char_token->value : std::string();
                // Only the options' prefix code point becomes the part's prefix; e.g. for
                // pathnames "/:id" gives prefix "/", while "-:id" moves "-" into the fixed text.
                if (!prefix.empty() && prefix != options_.prefix_code_point) {
                    pending_fixed_value_ += prefix;
                    prefix.clear();
                }
                // Pending text is flushed before the new part, so the parts keep the order of the
                // pattern.
                if (!maybe_add_part_from_pending_fixed_value()) return std::move(*error_);
                const Token* modifier_token = try_consume_modifier_token();
                if (!add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token)) {
                    return std::move(*error_);
                }
                continue;
            }
            const Token* fixed_token = char_token;
            if (!fixed_token) fixed_token = try_consume_token(TokenType::EscapedChar);
            if (fixed_token) {
                pending_fixed_value_ += fixed_token->value;
                continue;
            }
            if (const Token* open_token = try_consume_token(TokenType::Open)) {
                // Inside braces come text, an optional name and/or regexp or wildcard, more text,
                // then the required "}"; e.g. "{/:id.json}" gives prefix "/", name "id" and suffix
                // ".json".
                const std::string prefix = consume_text();
                name_token = try_consume_token(TokenType::Name);
                regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
                const std::string suffix = consume_text();
                if (!consume_required_token(TokenType::Close, *open_token)) return std::move(*error_);
                const Token* modifier_token = try_consume_modifier_token();
                if (!add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token)) {
                    return std::move(*error_);
                }
                continue;
            }
            if (!maybe_add_part_from_pending_fixed_value()) return std::move(*error_);
            // Any token that none of the cases above accepted fails here, unless it is End.
            if (!consume_required_token(TokenType::End, token_list_[index_])) return std::move(*error_);
        }
        return std::move(part_list_);
    }

private:
    // On a match, advances past the token and returns a pointer into token_list_, which stays
    // valid because the list is never modified after construction.
    const Token* try_consume_token(TokenType type) {
        const Token& next_token = token_list_[index_];
        if (next_token.type != type) return nullptr;
        ++index_;
        return &next_token;
    }

    // '*' has its own token type because it can also be a wildcard; here it is taken as the
    // zero-or-more modifier.
    const Token* try_consume_modifier_token() {
        if (const Token* token = try_consume_token(TokenType::OtherModifier)) return token;
        return try_consume_token(TokenType::Asterisk);
    }

    // After a name only a regexp may follow, so in ":id*" the '*' is left to be read as a modifier
    // rather than a wildcard.
    const Token* try_consume_regexp_or_wildcard_token(const Token* name_token) {
        const Token* token = try_consume_token(TokenType::Regexp);
        if (!name_token && !token) token = try_consume_token(TokenType::Asterisk);
        return token;
    }

    // `context` is the opening brace when a Close is required; the message for any other type
    // ignores it.
    bool consume_required_token(TokenType type, const Token& context) {
        if (try_consume_token(type)) return true;
        const Token& found = token_list_[index_];
        if (type == TokenType::Close) {
            fail("the group \"{\" at index " + std::to_string(context.index) + " must be closed by \"}\", found " +
                 describe(found) + " at index " + std::to_string(found.index));
        } else {
            fail("unexpected " + describe(found) + " at index " + std::to_string(found.index));
        }
        return false;
    }

    // Gathers consecutive char and escaped-char tokens; escaped-char values carry no backslash, so
    // "a\:b" yields "a:b".
    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* token = try_consume_token(TokenType::Char);
            if (!token) token = try_consume_token(TokenType::EscapedChar);
            if (!token) break;
            result += token->value;
        }
        return result;
    }

    // Records the callback's error in error_, so that callers only need to return false.
    std::optional<std::string> encode(std::string_view value) {
        auto encoded = encoding_callback_(value);
        if (auto* error = std::get_if<PatternError>(&encoded)) {
            error_ = std::move(*error);
            return std::nullopt;
        }
        return std::get<std::string>(std::move(encoded));
    }

    // Empty pending text emits nothing, so this path never adds an empty FixedText part.
    bool maybe_add_part_from_pending_fixed_value() {
        if (pending_fixed_value_.empty()) return true;
        auto encoded_value = encode(pending_fixed_value_);
        if (!encoded_value) return false;
        pending_fixed_value_.clear();
        // The pending text is cleared only after a successful encode; a failed encode ends
        // parsing.
        part_list_.push_back(Part{PartType::FixedText, std::move(*encoded_value), PartModifier::None, {}, {}, {}});
        return true;
    }

    bool add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard_token,
                  const std::string& suffix, const Token* modifier_token) {
        // A modifier token with any other value leaves the modifier as None.
        PartModifier modifier = PartModifier::None;
        if (modifier_token) {
            if (modifier_token->value == "?") {
                modifier = PartModifier::Optional;
            } else if (modifier_token->value == "*") {
                modifier = PartModifier::ZeroOrMore;
            } else if (modifier_token->value == "+") {
                modifier = PartModifier::OneOrMore;
            }
        }
        // A brace group holding only text and no modifier is plain fixed text; e.g. "{abc}" merges
        // with the text around it, just like "abc".
        if (!name_token && !regexp_or_wildcard_token && modifier == PartModifier::None) {
            pending_fixed_value_ += prefix;
            return true;
        }
        if (!maybe_add_part_from_pending_fixed_value()) return false;
        if (!name_token && !regexp_or_wildcard_token) {
            // Only "{text}" with a modifier reaches here; consume_text() took
            // everything up to the "}", so there is no suffix.
            if (prefix.empty()) return true;
            auto encoded_value = encode(prefix);
            if (!encoded_value) return false;
            part_list_.push_back(Part{PartType::FixedText, std::move(*encoded_value), modifier, {}, {}, {}});
            return true;
        }
        std::string regexp_value;
        if (!regexp_or_wildcard_token) {
            // A wildcard is recognized by its regexp value; e.g. for pathnames ":id" and
            // ":id([^\/]+?)" give the same SegmentWildcard part, and "(.*)" gives a FullWildcard.
            regexp_value = segment_wildcard_regexp_;
        } else if (regexp_or_wildcard_token->type == TokenType::Asterisk) {
            regexp_value = kFullWildcardRegexpValue;
        } else {
            regexp_value = regexp_or_wildcard_token->value;
        }
        PartType type = PartType::Regexp;
        // The value is cleared for wildcards, so Part::value holds regexp source only for Regexp
        // parts.
        if (regexp_value == segment_wildcard_regexp_) {
            type = PartType::SegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcardRegexpValue) {
            type = PartType::FullWildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token) {
            name = name_token->value;
        } else if (regexp_or_wildcard_token) {
            // Unnamed groups are numbered in order of appearance starting at 0, and the counter
            // advances only here.
            name = std::to_string(next_numeric_name_++);
        }
        // A linear scan over all parts so far, with numeric names included.
        if (is_duplicate_name(name)) {
            fail("duplicate group name \"" + name + "\"");
            return false;
        }
        // Prefix and suffix are encoded after the name check, so a duplicate name is reported
        // ahead of any encoding error in them.
        auto encoded_prefix = encode(prefix);
        if (!encoded_prefix) return false;
        auto encoded_suffix = encode(suffix);
        if (!encoded_suffix) return false;
        part_list_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                                  std::move(*encoded_suffix)});
        return true;
    }

    bool is_duplicate_name(const std::string& name) const {
        for (const Part& part : part_list_) {
            if (part.name == name) return true;
        }
        return false;
    }

    void fail(std::string message) { error_ = PatternError{std::move(message)}; }

    std::vector<Token> token_list_;
    // References to values owned by the caller; see the constructor.
    const PatternOptions& options_;
    const EncodingCallback& encoding_callback_;
    std::string segment_wildcard_regexp_;
    std::vector<Part> part_list_;
    // Literal text not yet emitted as a part; it is kept unencoded until flushed.
    std::string pending_fixed_value_;
    // Index of the next token to consume.
    std::size_t index_ = 0;
    std::size_t next_numeric_name_ = 0;
    // Set by fail() or encode(), and read only after a method has returned false.
    std::optional<PatternError> error_;
};

}  // namespace

// Tokenizer errors are returned unchanged; the parser is a temporary, so the references it keeps
// only need to last for this call.
std::variant<std::vector<Part>, PatternError> parse_pattern_string(std::string_view input,
                                                                   const PatternOptions& options,
                                                                   const EncodingCallback& encoding_callback) {
    auto tokens = tokenize(input, TokenizePolicy::Strict);
    if (auto* error = std::get_if<PatternError>(&tokens)) return std::move(*error);
    return PatternParser(std::get<std::vector<Token>>(std::move(tokens)), options, encoding_callback).run();
}

}  // namespace platform::urlpattern::internal
