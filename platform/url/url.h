// WHATWG URL Standard (https://url.spec.whatwg.org/): the basic URL parser,
// the serializer, origins, and the small form-encoding helpers the client uses.
//
// The library depends on nothing of the rest of the program. Every operation
// takes arbitrary bytes; text that is not valid UTF-8 is read the way the
// standard reads code points (each invalid sequence as U+FFFD).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::url {

// A parse failure. `message` is the display text callers pass on to users,
// e.g. "relative URL without a base" or "invalid port number".
struct ParseError {
    std::string message;
};

enum class HostKind : std::uint8_t { None, Domain, Ipv4, Ipv6, Opaque, Empty };

// The states of the basic URL parser, named as the standard names them.
// Used as a state override by the API setters and by URL Pattern's
// canonicalisation.
enum class State : std::uint8_t {
    NoOverride,
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// A URL record (URL Standard §4.1). Components are kept already serialized:
// `host` holds the host serializer's output ("[::1]" for IPv6), `path` the
// percent-encoded segments (or, with an opaque path, exactly one element).
struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    HostKind host_kind = HostKind::None;  // None means the host is null
    std::string host;
    std::optional<std::uint16_t> port;
    bool has_opaque_path = false;
    std::vector<std::string> path;
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    bool is_special() const;
    bool has_credentials() const { return !username.empty() || !password.empty(); }

    // URL serializer (href) and the URL API getters (as `new URL()` in a
    // browser answers them).
    std::string href(bool exclude_fragment = false) const;
    std::string protocol() const;  // scheme + ":"
    std::string host_and_port() const;  // the `host` getter
    std::string hostname() const;
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const;  // "" or "?" + query (empty query gives "")
    std::string hash() const;    // "" or "#" + fragment

    friend bool operator==(const Url&, const Url&) = default;
};

// An origin (URL Standard §4.5 / HTML): a tuple or an opaque origin. An opaque
// origin carries a process-unique id, so two opaque origins are never equal,
// not even two computed from the same URL.
struct TupleOrigin {
    std::string scheme;
    HostKind host_kind = HostKind::Domain;
    std::string host;  // serialized host; equal kinds and texts mean equal hosts
    std::optional<std::uint16_t> port;  // none when the scheme's default
    friend bool operator==(const TupleOrigin&, const TupleOrigin&) = default;
};
struct OpaqueOrigin {
    std::uint64_t id;
    friend bool operator==(const OpaqueOrigin&, const OpaqueOrigin&) = default;
};
using Origin = std::variant<TupleOrigin, OpaqueOrigin>;

// The basic URL parser. With `base` the input is resolved against it.
std::variant<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// The basic URL parser with a URL and a state override, for setters and URL
// Pattern canonicalisation. Returns false on failure (the URL may then be
// partly modified, as the standard allows); true otherwise, including the
// standard's early "return" cases. As the standard's callers do beforehand,
// the query and fragment states append to the URL's query or fragment (an
// absent one starts empty), and the opaque path state makes the path opaque.
bool basic_parse_with_override(std::string_view input, Url& url, State state_override);

// Default port of a special scheme, or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// Percent-encode sets (§1.3) and UTF-8 percent-encoding of a string.
enum class EncodeSet : std::uint8_t {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    FormUrlencoded,
};
std::string utf8_percent_encode(std::string_view input, EncodeSet set, bool space_as_plus = false);
std::string percent_decode(std::string_view input);

// Operations the client calls by name.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);
std::optional<std::string> url_host(const Url& url);  // serialized host, none when null
std::string url_username(const Url& url);
std::optional<std::string> url_password(const Url& url);  // none when empty
std::optional<std::string> url_query(const Url& url);
Origin url_origin(const Url& url);
std::string serialize_origin(const Origin& origin);  // "null" for an opaque origin
bool same_origin(const Origin& a, const Origin& b);
// Replaces the query: none removes it; a text becomes the query as the query
// state percent-encodes it ("" leaves an empty query, a URL ending in "?").
void set_url_query(Url& url, std::optional<std::string_view> query);
// application/x-www-form-urlencoded serialisation of one more pair onto the
// URL's query ("&" between pairs).
void append_query_pair(Url& url, std::string_view key, std::string_view value);
// Form decoding of one key or value: "+" to a blank, "%" with two hex digits to
// that byte, the bytes then read as UTF-8 with U+FFFD for invalid sequences.
std::string decode_form_component(std::string_view input);

}  // namespace platform::url
