#include "platform/url/pattern/canonicalize.h"

#include "platform/url/pattern/code_points.h"
#include "platform/url/url.h"

namespace platform::urlpattern::internal {
namespace {

namespace url = platform::url;

// Builds a message such as "\"a b\" is not a valid port"; the value is quoted as given, with no
// escaping.
PatternError invalid(std::string_view what, std::string_view value) {
    std::string message = "\"";
    message.append(value).append("\" is not a valid ").append(what);
    return PatternError{std::move(message)};
}

// The record the standard gets by parsing "https://dummy.invalid/".
url::Url dummy_url() {
    url::Url dummy;
    dummy.scheme = "https";
    dummy.host_kind = url::HostKind::Domain;
    dummy.host = "dummy.invalid";
    // A single empty path segment, matching the path "/" of the parsed dummy URL.
    dummy.path = {""};
    return dummy;
}

// A host kind of None serializes to the empty string, whatever the host field holds.
std::string serialized_host(const url::Url& u) { return u.host_kind == url::HostKind::None ? std::string() : u.host; }

}  // namespace

Canonical canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    // Appending "://dummy.invalid/" turns the value into the scheme of a whole URL, and the parsed
    // scheme is returned. A value with characters the parser rejects in a scheme makes the parse
    // fail.
    auto parsed = url::parse(std::string(value) + "://dummy.invalid/");
    if (auto* u = std::get_if<url::Url>(&parsed)) return std::move(u->scheme);
    return invalid("protocol", value);
}

Canonical canonicalize_username(std::string_view value) {
    if (value.empty()) return std::string();
    // No parser run is needed here: percent-encoding with the userinfo set is the whole
    // transformation.
    return url::utf8_percent_encode(value, url::EncodeSet::Userinfo);
}

Canonical canonicalize_password(std::string_view value) {
    if (value.empty()) return std::string();
    return url::utf8_percent_encode(value, url::EncodeSet::Userinfo);
}

Canonical canonicalize_hostname(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    url::Url dummy = dummy_url();
    // An absent or empty protocol keeps the https scheme, so the host is parsed as a
    // special-scheme domain.
    if (protocol && !protocol->empty()) dummy.scheme = std::string(*protocol);
    if (!url::basic_parse_with_override(value, dummy, url::State::Hostname)) return invalid("hostname", value);
    return serialized_host(dummy);
}

// Unlike the other callbacks, this one does no URL parsing. It accepts only hex digits, brackets
// and colons and lowercases A-Z, so "[::ABCD]" becomes "[::abcd]". Empty input yields an empty
// string through the loop.
Canonical canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        if (!is_ascii_hex_digit(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') {
            return invalid("IPv6 hostname", value);
        }
        result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return result;
}

Canonical canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    url::Url dummy;
    // Any given protocol, even an empty one, becomes the scheme, so the parser can compare the
    // port against that scheme's default.
    if (protocol) dummy.scheme = std::string(*protocol);
    if (!url::basic_parse_with_override(value, dummy, url::State::Port)) return invalid("port", value);
    // A port equal to the scheme's default is left unset and comes back as "". For example, "443"
    // with "https" gives "", while "443" with "http" gives "443".
    return dummy.port ? std::to_string(*dummy.port) : std::string();
}

Canonical canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // The parser would put a "/" in front of a piece that has none; "/-"
    // stands in for it (the "-" also keeps a leading "." from being read as
    // a dot segment) and is cut off again below.
    const bool leading_slash = value.front() == '/';
    std::string modified_value = leading_slash ? std::string() : std::string("/-");
    modified_value += value;
    url::Url dummy;
    if (!url::basic_parse_with_override(modified_value, dummy, url::State::PathStart)) {
        return invalid("pathname", value);
    }
    std::string result = dummy.pathname();
    // Worked example: "foo" is parsed as "/-foo", whose pathname "/-foo" loses its first two
    // characters to give "foo". The size check covers a pathname shorter than the two-character
    // prefix.
    if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
    return result;
}

Canonical canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy;
    // An opaque-path record with one empty segment gives the opaque-path state a single segment to
    // write the value into.
    dummy.has_opaque_path = true;
    dummy.path = {""};
    if (!url::basic_parse_with_override(value, dummy, url::State::OpaquePath)) return invalid("pathname", value);
    return dummy.pathname();
}

Canonical canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy;
    // Setting the query to an empty string rather than leaving it absent gives the query state a
    // present query to write into.
    dummy.query = "";
    if (!url::basic_parse_with_override(value, dummy, url::State::Query)) return invalid("search", value);
    return dummy.query.value_or("");
}

Canonical canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    url::Url dummy;
    // Likewise, the fragment is made present so that the fragment state writes into it.
    dummy.fragment = "";
    if (!url::basic_parse_with_override(value, dummy, url::State::Fragment)) return invalid("hash", value);
    return dummy.fragment.value_or("");
}

}  // namespace platform::urlpattern::internal
