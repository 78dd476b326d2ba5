// URL serializer (URL Standard §4.5) and the URL API getters (§6.1).
#include <charconv>

#include "url/url.h"

namespace platform::url {

namespace {

void append_port(std::string& out, std::uint16_t port) {
    // Six bytes hold the largest port, 65535, with one to spare. to_chars writes no terminator, so
    // result.ptr marks the end of the text.
    char text[6];
    const auto result = std::to_chars(text, text + sizeof text, port);
    out.append(text, result.ptr);
}

void append_path(std::string& out, const Url& url) {
    // An opaque path is a single string written as it stands, with no leading slash: "mailto:a@b"
    // keeps "a@b".
    if (url.has_opaque_path) {
        if (!url.path.empty()) out.append(url.path.front());
        return;
    }
    // Each segment is preceded by '/', so the path {"a", ""} gives "/a/" and an empty path gives
    // nothing.
    for (const std::string& segment : url.path) {
        out.push_back('/');
        out.append(segment);
    }
}

}  // namespace

std::string Url::href(bool exclude_fragment) const {
    // This size is only a reserve estimate. The 10 covers "//", the ':' and '@' of the
    // credentials, and a ':' with up to five port digits.
    std::size_t size = scheme.size() + 1 + username.size() + password.size() + host.size() + 10;
    for (const std::string& segment : path) size += segment.size() + 1;
    if (query) size += query->size() + 1;
    if (fragment && !exclude_fragment) size += fragment->size() + 1;

    std::string out;
    out.reserve(size);
    out.append(scheme);
    out.push_back(':');
    if (host_kind != HostKind::None) {
        out.append("//");
        if (has_credentials()) {
            out.append(username);
            // The ':' is written only for a non-empty password, so username "a" with an empty
            // password serializes as "a@".
            if (!password.empty()) {
                out.push_back(':');
                out.append(password);
            }
            out.push_back('@');
        }
        out.append(host);
        if (port) {
            out.push_back(':');
            append_port(out, *port);
        }
    } else if (!has_opaque_path && path.size() > 1 && path.front().empty()) {
        // Keeps "web+demo:/.//not-a-host/" from reading back as a host.
        out.append("/.");
    }
    append_path(out, *this);
    if (query) {
        out.push_back('?');
        out.append(*query);
    }
    if (!exclude_fragment && fragment) {
        out.push_back('#');
        out.append(*fragment);
    }
    return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_and_port() const {
    // A null host gives an empty string, whereas HostKind::Empty gives its stored host text
    // followed by any port.
    if (host_kind == HostKind::None) return {};
    std::string out = host;
    if (port) {
        out.push_back(':');
        append_port(out, *port);
    }
    return out;
}

std::string Url::hostname() const { return host_kind == HostKind::None ? std::string{} : host; }

std::string Url::port_text() const {
    std::string out;
    if (port) append_port(out, *port);
    return out;
}

std::string Url::pathname() const {
    std::string out;
    append_path(out, *this);
    return out;
}

// An empty query and an absent one both give "", while href writes a bare "?" for an empty query.
std::string Url::search() const { return (query && !query->empty()) ? "?" + *query : std::string{}; }

std::string Url::hash() const { return (fragment && !fragment->empty()) ? "#" + *fragment : std::string{}; }

}  // namespace platform::url
