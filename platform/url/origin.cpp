// Origins (URL Standard §4.7, HTML's origin model).
#include <atomic>
#include <charconv>

#include "url/url.h"

namespace platform::url {

namespace {

OpaqueOrigin new_opaque_origin() {
    // Every opaque origin is distinct, also two computed from one URL; the
    // counter is shared by all threads.
    static std::atomic<std::uint64_t> next_id{1};
    return OpaqueOrigin{next_id.fetch_add(1, std::memory_order_relaxed)};
}

bool has_tuple_origin(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

Origin url_origin(const Url& url) {
    if (url.scheme == "blob") {
        // The origin of the URL the blob URL wraps, but only for http(s):
        // anything else inside a blob URL gives an opaque origin.
        const std::optional<Url> inner = parse_url(url.pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return url_origin(*inner);
        return new_opaque_origin();
    }
    if (has_tuple_origin(url.scheme)) return TupleOrigin{url.scheme, url.host_kind, url.host, url.port};
    return new_opaque_origin();
}

std::string serialize_origin(const Origin& origin) {
    const TupleOrigin* tuple = std::get_if<TupleOrigin>(&origin);
    if (tuple == nullptr) return "null";
    std::string out = tuple->scheme;
    out.append("://");
    out.append(tuple->host);
    if (tuple->port) {
        char text[6];
        const auto result = std::to_chars(text, text + sizeof text, *tuple->port);
        out.push_back(':');
        out.append(text, result.ptr);
    }
    return out;
}

bool same_origin(const Origin& a, const Origin& b) { return a == b; }

}  // namespace platform::url
