#include "platform/url/pattern/constructor_string_parser.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/url/pattern/canonicalize.h"
#include "platform/url/pattern/code_points.h"
#include "platform/url/pattern/component_compiler.h"
#include "platform/url/pattern/tokenizer.h"

namespace platform::urlpattern::internal {
namespace {

// Init means no protocol has been seen yet. Authority is an undecided state that rewinds into
// Username or Hostname, and Done ends the loop.
enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// The standard's constructor string parser; members keep its field names.
class ConstructorStringParser {
public:
    // input_ holds code points because token indices count code points, and
    // make_a_component_string slices by those indices.
    ConstructorStringParser(std::string_view input, std::vector<Token> tokens, const RegexProvider& provider)
        : input_(decode_utf8(input)), token_list_(std::move(tokens)), provider_(provider) {}

    std::variant<UrlPatternInit, PatternError> run() {
        while (token_index_ < token_list_.size()) {
            // Each iteration advances one token unless a step sets the increment to 0.
            // change_state and rewind do this because they have already positioned token_index_
            // themselves.
            token_increment_ = 1;
            if (token_list_[token_index_].type == TokenType::End) {
                if (state_ == State::Init) {
                    // No protocol was found: the whole string is relative.
                    rewind();
                    // For example, "#frag" reaches End while still in Init, rewinds to token 0 and
                    // enters Hash past the "#". Done later stores "frag" as the hash.
                    if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else {
                        change_state(State::Pathname, 0);
                    }
                    token_index_ += token_increment_;
                    continue;
                }
                if (state_ == State::Authority) {
                    rewind_and_set_state(State::Hostname);
                    token_index_ += token_increment_;
                    continue;
                }
                // Stores the last open component; Done adds no skipped-component defaults.
                change_state(State::Done, 0);
                break;
            }
            if (is_group_open()) {
                // Nesting is counted so that only the matching close token ends the skip.
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (is_group_close()) {
                    // After the decrement, the close token still reaches the state switch, where
                    // no delimiter matches it.
                    --group_depth_;
                } else {
                    token_index_ += token_increment_;
                    continue;
                }
            }
            switch (state_) {
                case State::Init:
                    // A ":" in Init ends a protocol. Rewinding sends Protocol back to token 0, so
                    // it rescans and collects the protocol text from the start.
                    if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
                    break;
                case State::Protocol:
                    if (is_protocol_suffix()) {
                        // The protocol text so far is compiled here, and a compile error ends the
                        // whole parse with that error.
                        if (!compute_protocol_matches_a_special_scheme_flag()) return std::move(*error_);
                        State next_state = State::Pathname;
                        std::size_t skip = 1;
                        if (next_is_authority_slashes()) {
                            next_state = State::Authority;
                            skip = 3;
                        } else if (protocol_matches_a_special_scheme_flag_) {
                            next_state = State::Authority;
                        }
                        change_state(next_state, skip);
                    }
                    break;
                case State::Authority:
                    // An "@" anywhere in the authority means it began with user info, so the
                    // authority is reread from its start as Username.
                    if (is_identity_terminator()) {
                        rewind_and_set_state(State::Username);
                    } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                        rewind_and_set_state(State::Hostname);
                    }
                    break;
                case State::Username:
                    if (is_password_prefix()) {
                        change_state(State::Password, 1);
                    } else if (is_identity_terminator()) {
                        change_state(State::Hostname, 1);
                    }
                    break;
                case State::Password:
                    if (is_identity_terminator()) change_state(State::Hostname, 1);
                    break;
                case State::Hostname:
                    // Bracket depth keeps a ":" inside "[::1]" from being read as the port prefix.
                    if (is_ipv6_open()) {
                        ++hostname_ipv6_bracket_depth_;
                    } else if (is_ipv6_close()) {
                        --hostname_ipv6_bracket_depth_;
                    } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
                        change_state(State::Port, 1);
                    } else if (is_pathname_start()) {
                        // Skip 0 keeps the "/" as the first character of the pathname.
                        change_state(State::Pathname, 0);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    }
                    break;
                case State::Port:
                    if (is_pathname_start()) {
                        change_state(State::Pathname, 0);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    }
                    break;
                case State::Pathname:
                    if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    }
                    break;
                case State::Search:
                    if (is_hash_prefix()) change_state(State::Hash, 1);
                    break;
                // Hash runs to End because no delimiter ends it; Done never sees tokens because
                // the loop breaks first.
                case State::Hash:
                case State::Done:
                    break;
            }
            token_index_ += token_increment_;
        }
        // A hostname without a port means the port is empty, not a wildcard.
        if (result_.hostname && !result_.port) result_.port = "";
        return std::move(result_);
    }

private:
    // Maps a state to the UrlPatternInit field it fills. Init, Authority and Done map to none, so
    // leaving them stores nothing.
    std::optional<std::string>* component_for(State state) {
        switch (state) {
            case State::Protocol: return &result_.protocol;
            case State::Username: return &result_.username;
            case State::Password: return &result_.password;
            case State::Hostname: return &result_.hostname;
            case State::Port: return &result_.port;
            case State::Pathname: return &result_.pathname;
            case State::Search: return &result_.search;
            case State::Hash: return &result_.hash;
            default: return nullptr;
        }
    }

    static bool is_one_of(State state, std::initializer_list<State> states) {
        for (State s : states) {
            if (s == state) return true;
        }
        return false;
    }

    void change_state(State new_state, std::size_t skip) {
        // The component string is taken before token_index_ moves, so it ends just before the
        // delimiter token that caused the change.
        if (auto* component = component_for(state_)) *component = make_a_component_string();
        // Leaving Init or entering Done adds no defaults.
        if (state_ != State::Init && new_state != State::Done) {
            // Components that the string skipped over are empty rather than
            // wildcards: "https://example.com?q" has the pathname "/".
            if (is_one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password}) &&
                is_one_of(new_state, {State::Port, State::Pathname, State::Search, State::Hash}) &&
                !result_.hostname) {
                result_.hostname = "";
            }
            if (is_one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password,
                                   State::Hostname, State::Port}) &&
                is_one_of(new_state, {State::Search, State::Hash}) && !result_.pathname) {
                result_.pathname = protocol_matches_a_special_scheme_flag_ ? "/" : "";
            }
            if (is_one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password,
                                   State::Hostname, State::Port, State::Pathname}) &&
                new_state == State::Hash && !result_.search) {
                result_.search = "";
            }
        }
        state_ = new_state;
        token_index_ += skip;
        // component_start_ is set after the skip, so delimiters such as "?" or "://" are kept out
        // of the next component.
        component_start_ = token_index_;
        token_increment_ = 0;
    }

    void rewind() {
        // Returns to the first token of the current component; the zero increment makes the loop
        // re-examine that token in the new state.
        token_index_ = component_start_;
        token_increment_ = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }

    const Token& get_a_safe_token(std::size_t index) const {
        if (index < token_list_.size()) return token_list_[index];
        // Lookahead past the list, as in next_is_authority_slashes, lands on the last token.
        return token_list_.back();  // the end token
    }

    bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
        const Token& token = get_a_safe_token(index);
        if (token.value != value) return false;
        // Only literal-like tokens count as delimiters, so named-group, regexp or modifier tokens
        // never end a component, even when their value matches.
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }

    bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(token_index_ + 1, "/") && is_non_special_pattern_char(token_index_ + 2, "/");
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
    bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
    bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
    bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(token_index_, "?")) return true;
        if (token_list_[token_index_].value != "?") return false;
        // A "?" right after a group is its modifier, not the start of the
        // search.
        if (token_index_ == 0) return true;
        const Token& previous_token = get_a_safe_token(token_index_ - 1);
        // For example, in "/:id?" the "?" follows a Name token and stays a modifier, while in
        // "/foo?" it follows a plain char and starts the search.
        return previous_token.type != TokenType::Name && previous_token.type != TokenType::Regexp &&
               previous_token.type != TokenType::Close && previous_token.type != TokenType::Asterisk;
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
    bool is_group_open() const { return token_list_[token_index_].type == TokenType::Open; }
    bool is_group_close() const { return token_list_[token_index_].type == TokenType::Close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }

    std::string make_a_component_string() const {
        const Token& token = token_list_[token_index_];
        // A component start past the list falls back to the last token's index, which yields an
        // empty component.
        const std::size_t component_start_input_index = get_a_safe_token(component_start_).index;
        const std::size_t end_index = token.index;
        return encode_utf8(std::u32string_view(input_).substr(component_start_input_index,
                                                              end_index - component_start_input_index));
    }

    bool compute_protocol_matches_a_special_scheme_flag() {
        const std::string protocol_string = make_a_component_string();
        // The protocol is compiled with the protocol callback and default options, so wildcards
        // and groups in it take part in the special-scheme test.
        auto protocol_component = compile_component(Component::Protocol, protocol_string, canonicalize_protocol,
                                                    PatternOptions::default_options(), provider_);
        if (auto* error = std::get_if<PatternError>(&protocol_component)) {
            error_ = std::move(*error);
            return false;
        }
        protocol_matches_a_special_scheme_flag_ =
            protocol_component_matches_a_special_scheme(std::get<UrlPatternComponent>(protocol_component));
        return true;
    }

    std::u32string input_;
    std::vector<Token> token_list_;
    const RegexProvider& provider_;
    UrlPatternInit result_;
    std::size_t component_start_ = 0;
    std::size_t token_index_ = 0;
    std::size_t token_increment_ = 1;
    std::size_t group_depth_ = 0;
    int hostname_ipv6_bracket_depth_ = 0;  // may go below 0 on a stray "]"
    bool protocol_matches_a_special_scheme_flag_ = false;
    State state_ = State::Init;
    // Set only when protocol compilation fails, and then returned by run.
    std::optional<PatternError> error_;
};

}  // namespace

std::variant<UrlPatternInit, PatternError> parse_constructor_string(std::string_view input,
                                                                    const RegexProvider& provider) {
    // Under the lenient policy, problem characters can come back as InvalidChar tokens, which
    // is_non_special_pattern_char accepts as delimiters. Any error the tokenizer still reports is
    // returned as is.
    auto tokens = tokenize(input, TokenizePolicy::Lenient);
    if (auto* error = std::get_if<PatternError>(&tokens)) return std::move(*error);
    return ConstructorStringParser(input, std::get<std::vector<Token>>(std::move(tokens)), provider).run();
}

}  // namespace platform::urlpattern::internal
