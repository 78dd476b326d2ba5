/*
 * Turns an init record into a complete one, in three steps. Under Url every component first
 * becomes "". A base URL, if given, then fills each component that init leaves absent, provided
 * init gives none of the components before it in URL order. Each component that init does give is
 * stripped of its delimiter and either kept as typed (Pattern) or canonicalized (Url). Protocol is
 * settled before hostname and port, because their canonicalization takes it as input. The first
 * canonicalization failure is returned at once as a PatternError; otherwise the filled record is
 * returned.
 */
#include "platform/url/pattern/init_processing.h"

#include <optional>
#include <string>

#include "platform/url/pattern/canonicalize.h"
#include "platform/url/pattern/pattern_generation.h"
#include "platform/url/url.h"

namespace platform::urlpattern::internal {
namespace {

namespace url = platform::url;

// Unwraps a canonicalization result into `out`, or keeps its error.
bool take(Canonical result, std::optional<std::string>& out, std::optional<PatternError>& error) {
    // On failure the error is moved into `error` and `out` is left untouched; every caller then
    // returns that error immediately.
    if (auto* e = std::get_if<PatternError>(&result)) {
        error = std::move(*e);
        return false;
    }
    out = std::get<std::string>(std::move(result));
    return true;
}

// Under Pattern, text from the base URL is escaped so that characters such as ':' or '*' in it
// stay literal instead of being read as pattern syntax; e.g. "a:b" becomes "a\:b". Under Url it is
// copied unchanged.
std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::Pattern) return std::string(input);
    return escape_pattern_string(input);
}

// A leading '/' always makes a pathname absolute; for a pattern, "\/" and "{/" also count, since
// both still begin with a literal '/'.
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::Url) return false;
    if (input.size() < 2) return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

std::string strip_prefix(std::string_view value, char prefix) {
    if (!value.empty() && value.front() == prefix) value.remove_prefix(1);
    return std::string(value);
}

}  // namespace

std::variant<UrlPatternInit, PatternError> process_url_pattern_init(const UrlPatternInit& init, InitType type) {
    UrlPatternInit result;
    // Starting every component at "" means each component of a Url result is present, even when
    // neither init nor the base URL supplies it.
    if (type == InitType::Url) {
        result.protocol = result.username = result.password = result.hostname = "";
        result.port = result.pathname = result.search = result.hash = "";
    }
    std::optional<url::Url> base_url;
    if (init.base_url) {
        auto parsed = url::parse(*init.base_url);
        // An unparsable base URL rejects the whole init, with the URL parser's message appended.
        if (!std::holds_alternative<url::Url>(parsed)) {
            return PatternError{"the base URL \"" + *init.base_url + "\" is not a valid URL: " +
                                std::get<url::ParseError>(parsed).message};
        }
        base_url = std::get<url::Url>(std::move(parsed));
        const url::Url& base = *base_url;
        // A base component is inherited only when init sets none of the components before it; e.g.
        // an init with just a hostname takes the base protocol but not its port, path, query or
        // fragment.
        if (!init.protocol) result.protocol = process_base_url_string(base.scheme, type);
        // Username and password are never inherited when building a pattern.
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
            result.username = process_base_url_string(base.username, type);
        }
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
            !init.password) {
            result.password = process_base_url_string(base.password, type);
        }
        if (!init.protocol && !init.hostname) {
            // A base URL without a host contributes an empty hostname, whatever base.host holds.
            const std::string base_host = base.host_kind == url::HostKind::None ? std::string() : base.host;
            result.hostname = process_base_url_string(base_host, type);
        }
        if (!init.protocol && !init.hostname && !init.port) {
            // The port is a number, so it needs no escaping; a base without a port gives "".
            result.port = base.port ? std::to_string(*base.port) : std::string();
        }
        if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
            result.pathname = process_base_url_string(base.pathname(), type);
        }
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
            result.search = process_base_url_string(base.query.value_or(""), type);
        }
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
            result.hash = process_base_url_string(base.fragment.value_or(""), type);
        }
    }

    const bool as_pattern = type == InitType::Pattern;
    std::optional<PatternError> error;
    if (init.protocol) {
        std::string stripped = *init.protocol;
        // One trailing ':' is dropped, so "https:" and "https" are processed alike.
        if (!stripped.empty() && stripped.back() == ':') stripped.pop_back();
        if (as_pattern) {
            result.protocol = std::move(stripped);
        } else if (!take(canonicalize_protocol(stripped), result.protocol, error)) {
            return std::move(*error);
        }
    }
    if (init.username) {
        if (as_pattern) {
            result.username = init.username;
        } else if (!take(canonicalize_username(*init.username), result.username, error)) {
            return std::move(*error);
        }
    }
    if (init.password) {
        if (as_pattern) {
            result.password = init.password;
        } else if (!take(canonicalize_password(*init.password), result.password, error)) {
            return std::move(*error);
        }
    }
    // Hostname and port canonicalization depend on the scheme, so they receive the protocol
    // settled above, from init or from the base URL, or "" if neither gave one.
    const std::string result_protocol = result.protocol.value_or("");
    if (init.hostname) {
        if (as_pattern) {
            result.hostname = init.hostname;
        } else if (!take(canonicalize_hostname(*init.hostname, result_protocol), result.hostname, error)) {
            return std::move(*error);
        }
    }
    if (init.port) {
        if (as_pattern) {
            result.port = init.port;
        } else if (!take(canonicalize_port(*init.port, result_protocol), result.port, error)) {
            return std::move(*error);
        }
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // Only a base with a hierarchical path supplies a directory; e.g. base path "/a/b" with
        // pathname "c" gives "/a/c", and a base path without any '/' leaves the pathname
        // unchanged.
        if (base_url && !base_url->has_opaque_path && !is_absolute_pathname(pathname, type)) {
            // A relative pathname continues the base URL's directory.
            const std::string base_path = base_url->pathname();
            const auto slash_index = base_path.rfind('/');
            if (slash_index != std::string::npos) pathname = base_path.substr(0, slash_index + 1) + pathname;
        }
        if (as_pattern) {
            result.pathname = std::move(pathname);
        } else {
            // An empty protocol is treated like a special scheme, so the pathname gets
            // hierarchical canonicalization; any other non-special scheme uses the opaque path
            // rules.
            const bool special_or_empty = result_protocol.empty() || url::is_special_scheme(result_protocol);
            auto canonical =
                special_or_empty ? canonicalize_pathname(pathname) : canonicalize_opaque_pathname(pathname);
            if (!take(std::move(canonical), result.pathname, error)) return std::move(*error);
        }
    }
    if (init.search) {
        // As with the protocol's ':', only one leading '?' (or '#' below) is removed.
        std::string stripped = strip_prefix(*init.search, '?');
        if (as_pattern) {
            result.search = std::move(stripped);
        } else if (!take(canonicalize_search(stripped), result.search, error)) {
            return std::move(*error);
        }
    }
    if (init.hash) {
        std::string stripped = strip_prefix(*init.hash, '#');
        if (as_pattern) {
            result.hash = std::move(stripped);
        } else if (!take(canonicalize_hash(stripped), result.hash, error)) {
            return std::move(*error);
        }
    }
    return result;
}

}  // namespace platform::urlpattern::internal
