// WHATWG URL Pattern Standard (https://urlpattern.spec.whatwg.org/):
// URLPattern construction from a pattern string or an init record, the
// component pattern strings, and test()/exec().
//
// Regular expressions of the components are compiled by a RegexProvider
// (regex_provider.h); the default provider is PCRE2. Everything that can fail
// answers with a value carrying a display text, never with an exception.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::url {
struct Url;
}

namespace platform::urlpattern {

class RegexProvider;
class CompiledRegex;

// Why a pattern could not be built or an input could not be matched, e.g.
// "hostname \"[::1]\": invalid name; \":\" must be followed by a name at index 1".
struct PatternError {
    std::string message;
};

// URLPatternInit: absent members are std::nullopt.
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;

    friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

// What test()/exec() accept: a URL string or an init record.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

enum class Component : std::uint8_t { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
inline constexpr std::array<Component, 8> kAllComponents = {
    Component::Protocol, Component::Username, Component::Password, Component::Hostname,
    Component::Port,     Component::Pathname, Component::Search,   Component::Hash,
};
std::string_view component_name(Component component);  // "protocol", ...

// The standard's "escape a pattern string": a backslash goes before every
// character that pattern syntax reads (+ * ? : { } ( ) and the backslash), so
// that the text matches only itself.
std::string escape_pattern_string(std::string_view input);

// One matched group: its name ("0", "1", ... for unnamed groups) and value;
// std::nullopt when the group took no part in the match (undefined).
using GroupValue = std::pair<std::string, std::optional<std::string>>;

struct ComponentResult {
    std::string input;
    std::vector<GroupValue> groups;  // in the order of the pattern's groups

    friend bool operator==(const ComponentResult&, const ComponentResult&) = default;
};

struct UrlPatternResult {
    std::vector<UrlPatternInput> inputs;
    std::array<ComponentResult, 8> components;  // indexed by Component

    const ComponentResult& operator[](Component c) const { return components[static_cast<std::size_t>(c)]; }
};

// One compiled component: the pattern string and its regular expression.
class UrlPatternComponent {
public:
    const std::string& pattern() const { return pattern_; }
    bool has_regexp_groups() const { return has_regexp_groups_; }
    const std::vector<std::string>& group_names() const { return group_names_; }

    // Matches an already canonicalized component value (what the URL getters
    // give, without ":" / "?" / "#"). std::nullopt when it does not match.
    std::optional<ComponentResult> match(std::string_view value) const;
    bool matches(std::string_view value) const;

private:
    friend struct ComponentCompiler;
    std::string pattern_;
    std::shared_ptr<const CompiledRegex> regex_;
    std::vector<std::string> group_names_;
    bool has_regexp_groups_ = false;
};

class UrlPattern {
public:
    // `provider` null means the PCRE2 provider.
    static std::variant<UrlPattern, PatternError> create(std::string_view pattern,
                                                         std::optional<std::string_view> base_url = std::nullopt,
                                                         UrlPatternOptions options = {},
                                                         const RegexProvider* provider = nullptr);
    static std::variant<UrlPattern, PatternError> create(const UrlPatternInit& init, UrlPatternOptions options = {},
                                                         const RegexProvider* provider = nullptr);
    // Either form, as the standard's constructor takes it: a base URL given
    // next to an init record is an error (the record has its own baseURL).
    static std::variant<UrlPattern, PatternError> create_from_input(const UrlPatternInput& input,
                                                                    std::optional<std::string_view> base_url,
                                                                    UrlPatternOptions options = {},
                                                                    const RegexProvider* provider = nullptr);

    const std::string& protocol() const { return component(Component::Protocol).pattern(); }
    const std::string& username() const { return component(Component::Username).pattern(); }
    const std::string& password() const { return component(Component::Password).pattern(); }
    const std::string& hostname() const { return component(Component::Hostname).pattern(); }
    const std::string& port() const { return component(Component::Port).pattern(); }
    const std::string& pathname() const { return component(Component::Pathname).pattern(); }
    const std::string& search() const { return component(Component::Search).pattern(); }
    const std::string& hash() const { return component(Component::Hash).pattern(); }
    bool has_regexp_groups() const;

    const UrlPatternComponent& component(Component c) const { return components_[static_cast<std::size_t>(c)]; }

    // The standard's test()/exec(). The only error is an init record given
    // together with a base URL; an input that does not parse simply does not
    // match.
    std::variant<bool, PatternError> test(const UrlPatternInput& input,
                                          std::optional<std::string_view> base_url = std::nullopt) const;
    std::variant<std::optional<UrlPatternResult>, PatternError> exec(
        const UrlPatternInput& input, std::optional<std::string_view> base_url = std::nullopt) const;

    // Matching an already parsed URL (the result's inputs hold its href).
    bool test(const url::Url& url) const;
    std::optional<UrlPatternResult> exec(const url::Url& url) const;

private:
    UrlPattern() = default;
    std::optional<UrlPatternResult> exec_components(std::array<std::string, 8> values,
                                                    std::vector<UrlPatternInput> inputs) const;

    std::array<UrlPatternComponent, 8> components_;
};

}  // namespace platform::urlpattern
