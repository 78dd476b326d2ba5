/*
 * Builds UrlPattern objects and matches inputs against them. Building from a string parses it into
 * an init record, requires a protocol or a base URL, and hands off to building from the record.
 * That path processes the record, fills absent components with "*", clears a special scheme's
 * default port, and compiles the eight components in order, each with its own canonicalization
 * callback and options. Matching turns a URL string, an init record or a parsed Url into eight
 * component strings, and exec_components matches each against its compiled component, stopping at
 * the first mismatch. One RegexProvider, PCRE2 when none is given, compiles every regular
 * expression.
 */
#include "platform/url/pattern/urlpattern.h"

#include "platform/url/pattern/canonicalize.h"
#include "platform/url/pattern/component_compiler.h"
#include "platform/url/pattern/constructor_string_parser.h"
#include "platform/url/pattern/init_processing.h"
#include "platform/url/pattern/pattern_generation.h"
#include "platform/url/pattern/regex_provider.h"
#include "platform/url/url.h"

namespace platform::urlpattern {
namespace {

using internal::PatternOptions;

// Shared by create_from_input and exec, the two places where an init record given together with a
// base URL is refused.
constexpr std::string_view kBaseWithInit = "a base URL cannot be given with an init record; set its baseURL instead";

// The enum's values 0 to 7 are used directly as indices into components_, into the eight-string
// value arrays and into result components, in kAllComponents order.
std::size_t slot(Component c) { return static_cast<std::size_t>(c); }

// Returns a reference, so callers can both test a member and assign it; Hash is handled after the
// switch so that every path returns.
std::optional<std::string>& member(UrlPatternInit& init, Component c) {
    switch (c) {
        case Component::Protocol: return init.protocol;
        case Component::Username: return init.username;
        case Component::Password: return init.password;
        case Component::Hostname: return init.hostname;
        case Component::Port: return init.port;
        case Component::Pathname: return init.pathname;
        case Component::Search: return init.search;
        case Component::Hash: break;
    }
    return init.hash;
}

// The hostname pattern is taken as an IPv6 address when it starts with "[",
// "{[" or "\[".
bool hostname_pattern_is_an_ipv6_address(std::string_view input) {
    // Fewer than two characters is never IPv6 here, so a lone "[" is false while "[::1]", "{[" and
    // "\\[" are true.
    if (input.size() < 2) return false;
    if (input[0] == '[') return true;
    return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

// Absent parts become empty strings: no host, no port, no query and no fragment all read as "", so
// a pattern cannot tell an absent part from an empty one.
std::array<std::string, 8> component_values(const url::Url& u) {
    std::array<std::string, 8> values;
    values[slot(Component::Protocol)] = u.scheme;
    values[slot(Component::Username)] = u.username;
    values[slot(Component::Password)] = u.password;
    values[slot(Component::Hostname)] = u.host_kind == url::HostKind::None ? std::string() : u.host;
    values[slot(Component::Port)] = u.port ? std::to_string(*u.port) : std::string();
    values[slot(Component::Pathname)] = u.pathname();
    values[slot(Component::Search)] = u.query.value_or("");
    values[slot(Component::Hash)] = u.fragment.value_or("");
    return values;
}

// Wraps an error into the create functions' return type, so their early returns stay one-liners.
std::variant<UrlPattern, PatternError> error_of(PatternError error) { return error; }

}  // namespace

std::string escape_pattern_string(std::string_view input) { return internal::escape_pattern_string(input); }

std::string_view component_name(Component component) {
    switch (component) {
        case Component::Protocol: return "protocol";
        case Component::Username: return "username";
        case Component::Password: return "password";
        case Component::Hostname: return "hostname";
        case Component::Port: return "port";
        case Component::Pathname: return "pathname";
        case Component::Search: return "search";
        case Component::Hash: break;
    }
    return "hash";
}

std::variant<UrlPattern, PatternError> UrlPattern::create(std::string_view pattern,
                                                          std::optional<std::string_view> base_url,
                                                          UrlPatternOptions options, const RegexProvider* provider) {
    // The provider is resolved once and passed to both the constructor-string parser and the
    // init-based create, so parsing and component compilation use the same engine.
    const RegexProvider& engine = provider ? *provider : pcre2_regex_provider();
    auto parsed = internal::parse_constructor_string(pattern, engine);
    if (auto* error = std::get_if<PatternError>(&parsed)) return error_of(std::move(*error));
    UrlPatternInit init = std::get<UrlPatternInit>(std::move(parsed));
    // A pattern string with no protocol of its own is relative and cannot be built without a base
    // URL.
    if (!base_url && !init.protocol) {
        return error_of(PatternError{"a relative pattern needs a base URL"});
    }
    // The base URL is carried in the record, where init processing can draw missing components
    // from it.
    if (base_url) init.base_url = std::string(*base_url);
    return create(init, options, &engine);
}

std::variant<UrlPattern, PatternError> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options,
                                                          const RegexProvider* provider) {
    const RegexProvider& engine = provider ? *provider : pcre2_regex_provider();
    auto processed_or_error = internal::process_url_pattern_init(init, internal::InitType::Pattern);
    if (auto* error = std::get_if<PatternError>(&processed_or_error)) return error_of(std::move(*error));
    UrlPatternInit processed = std::get<UrlPatternInit>(std::move(processed_or_error));
    // Every member is set from here on, so the dereferences of processed members below never see
    // an empty optional.
    for (Component c : kAllComponents) {
        if (!member(processed, c)) member(processed, c) = "*";
    }
    // For a special scheme, a port that is exactly the default port's digits is cleared; for
    // example, protocol "http" with port "80" leaves port "".
    if (url::is_special_scheme(*processed.protocol)) {
        const auto port = url::default_port(*processed.protocol);
        if (port && *processed.port == std::to_string(*port)) processed.port = "";
    }

    UrlPattern pattern;
    // Compiles one component's pattern string and stores the result in its slot of pattern,
    // captured by reference; a returned error stops the whole create.
    const auto compile = [&](Component c, const internal::EncodingCallback& callback,
                             const PatternOptions& component_options) -> std::optional<PatternError> {
        auto compiled = internal::compile_component(c, *member(processed, c), callback, component_options, engine);
        if (auto* error = std::get_if<PatternError>(&compiled)) return std::move(*error);
        pattern.components_[slot(c)] = std::get<UrlPatternComponent>(std::move(compiled));
        return std::nullopt;
    };
    const auto plain = [](internal::Canonical (*f)(std::string_view)) {
        return internal::EncodingCallback(f);
    };
    // ignore_case reaches only pathname, search and hash: protocol, username, password and port
    // use the unmodified defaults, and hostname uses hostname_options.
    const PatternOptions defaults = PatternOptions::default_options();
    PatternOptions compile_options = defaults;
    compile_options.ignore_case = options.ignore_case;
    PatternOptions path_compile_options = PatternOptions::pathname_options();
    path_compile_options.ignore_case = options.ignore_case;

    if (auto e = compile(Component::Protocol, plain(internal::canonicalize_protocol), defaults)) return error_of(*e);
    if (auto e = compile(Component::Username, plain(internal::canonicalize_username), defaults)) return error_of(*e);
    if (auto e = compile(Component::Password, plain(internal::canonicalize_password), defaults)) return error_of(*e);
    // Hostname patterns that look like IPv6 addresses are canonicalized with the IPv6 rule instead
    // of the ordinary hostname rule.
    const internal::EncodingCallback hostname_callback =
        hostname_pattern_is_an_ipv6_address(*processed.hostname)
            ? plain(internal::canonicalize_ipv6_hostname)
            : internal::EncodingCallback([](std::string_view v) { return internal::canonicalize_hostname(v); });
    if (auto e = compile(Component::Hostname, hostname_callback, PatternOptions::hostname_options())) {
        return error_of(*e);
    }
    const internal::EncodingCallback port_callback = [](std::string_view v) { return internal::canonicalize_port(v); };
    if (auto e = compile(Component::Port, port_callback, defaults)) return error_of(*e);
    // The pathname's options depend on the protocol component compiled above, so the protocol must
    // be compiled before the pathname; a non-special protocol gets opaque-path canonicalization
    // and the default options.
    if (internal::protocol_component_matches_a_special_scheme(pattern.component(Component::Protocol))) {
        if (auto e = compile(Component::Pathname, plain(internal::canonicalize_pathname), path_compile_options)) {
            return error_of(*e);
        }
    } else if (auto e = compile(Component::Pathname, plain(internal::canonicalize_opaque_pathname), compile_options)) {
        return error_of(*e);
    }
    if (auto e = compile(Component::Search, plain(internal::canonicalize_search), compile_options)) return error_of(*e);
    if (auto e = compile(Component::Hash, plain(internal::canonicalize_hash), compile_options)) return error_of(*e);
    return pattern;
}

std::variant<UrlPattern, PatternError> UrlPattern::create_from_input(const UrlPatternInput& input,
                                                                     std::optional<std::string_view> base_url,
                                                                     UrlPatternOptions options,
                                                                     const RegexProvider* provider) {
    // An init record is processed by the record form; a base URL given alongside it is an error
    // instead of being merged.
    if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
        if (base_url) return error_of(PatternError{std::string(kBaseWithInit)});
        return create(*init, options, provider);
    }
    return create(std::string_view(std::get<std::string>(input)), base_url, options, provider);
}

// True when any one of the eight components has regexp groups.
bool UrlPattern::has_regexp_groups() const {
    for (const auto& c : components_) {
        if (c.has_regexp_groups()) return true;
    }
    return false;
}

std::variant<std::optional<UrlPatternResult>, PatternError> UrlPattern::exec(
    const UrlPatternInput& input, std::optional<std::string_view> base_url) const {
    // inputs records what the caller passed; a base URL that is used is appended, so result.inputs
    // lists the input and then the base.
    std::vector<UrlPatternInput> inputs{input};
    if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
        if (base_url) {
            return PatternError{std::string(kBaseWithInit)};
        }
        auto applied = internal::process_url_pattern_init(*init, internal::InitType::Url);
        // An input that cannot be canonicalized matches nothing.
        if (std::holds_alternative<PatternError>(applied)) return std::optional<UrlPatternResult>();
        UrlPatternInit& values = std::get<UrlPatternInit>(applied);
        std::array<std::string, 8> strings;
        // Members left absent after processing are matched as empty strings.
        for (Component c : kAllComponents) strings[slot(c)] = member(values, c).value_or("");
        return exec_components(std::move(strings), std::move(inputs));
    }
    std::optional<url::Url> base;
    if (base_url) {
        // A base URL that does not parse means no match rather than an error.
        auto parsed_base = url::parse(*base_url);
        if (!std::holds_alternative<url::Url>(parsed_base)) return std::optional<UrlPatternResult>();
        base = std::get<url::Url>(std::move(parsed_base));
        inputs.emplace_back(std::string(*base_url));
    }
    // The input string is resolved against the base when one was given, otherwise parsed on its
    // own.
    auto parsed = url::parse(std::get<std::string>(input), base ? &*base : nullptr);
    if (!std::holds_alternative<url::Url>(parsed)) return std::optional<UrlPatternResult>();
    return exec_components(component_values(std::get<url::Url>(parsed)), std::move(inputs));
}

std::variant<bool, PatternError> UrlPattern::test(const UrlPatternInput& input,
                                                  std::optional<std::string_view> base_url) const {
    // The result of exec reduced to whether it matched; only the base-with-record error passes
    // through.
    auto result = exec(input, base_url);
    if (auto* error = std::get_if<PatternError>(&result)) return std::move(*error);
    return std::get<std::optional<UrlPatternResult>>(result).has_value();
}

// Uses matches rather than match, so no group results are built, and it stops at the first
// component that fails.
bool UrlPattern::test(const url::Url& u) const {
    const auto values = component_values(u);
    for (Component c : kAllComponents) {
        if (!component(c).matches(values[slot(c)])) return false;
    }
    return true;
}

std::optional<UrlPatternResult> UrlPattern::exec(const url::Url& u) const {
    // The result's inputs hold only the URL's href.
    return exec_components(component_values(u), {UrlPatternInput(u.href())});
}

// Each component's match result goes into its slot; the first component that fails ends the call
// with std::nullopt, so a result is either complete or absent.
std::optional<UrlPatternResult> UrlPattern::exec_components(std::array<std::string, 8> values,
                                                            std::vector<UrlPatternInput> inputs) const {
    UrlPatternResult result;
    result.inputs = std::move(inputs);
    for (Component c : kAllComponents) {
        auto matched = component(c).match(values[slot(c)]);
        if (!matched) return std::nullopt;
        result.components[slot(c)] = std::move(*matched);
    }
    return result;
}

}  // namespace platform::urlpattern
