// HTTPS requests: GET with the answer streamed to the caller. Server
// certificates and host names are always verified; there is no switch that
// turns this off. The proxy environment variables (https_proxy, http_proxy,
// all_proxy, no_proxy and their upper-case forms where they have one) apply,
// and SSL_CERT_FILE / SSL_CERT_DIR, when set, name the trusted certificate
// authorities in place of the system's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/time.h"

namespace platform {

struct HttpHeader {
    std::string name;
    std::string value;
};

// How long an exchange may go without receiving a byte of the server's
// before it ends, whether or not it has a time limit.
inline constexpr Duration kHttpStallLimit = Duration::seconds(60);

struct HttpRequest {
    std::string url;
    std::vector<HttpHeader> headers;  // User-Agent among them, when wanted
    // The whole exchange, body included, must end within this time.
    std::optional<Duration> time_limit;
    // An exchange that receives nothing for this long ends, however long it
    // has run so far: from its start on (the connection and TLS handshake
    // included) and after every byte of the answer's head or body. A
    // transfer that keeps moving has no limit but `time_limit`.
    Duration stall_limit = kHttpStallLimit;
    // Every hop, redirects included, must use https; otherwise http and
    // https are allowed. No other scheme is ever used.
    bool https_only = false;
};

struct HttpResponseHead {
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;  // in the order the server sent them

    // The value of the first header of that name (compared without regard
    // to case), or none.
    const std::string* header(std::string_view name) const;
};

// Receives one answer: its head once, then its body chunk by chunk. The
// receiver must not throw.
class HttpReceiver {
public:
    virtual ~HttpReceiver() = default;
    // The final response's status and headers, before any of its body.
    // Returning false ends the exchange there, without an error.
    virtual bool on_head(const HttpResponseHead& head) = 0;
    virtual void on_chunk(std::span<const std::uint8_t> chunk) = 0;
};

// Sends GET and streams the answer into `receiver`, through the backend.
// Failures before the answer's head arrived read "error sending request for
// url (URL): cause"; failures while its body is read "error reading response
// body from url (URL): cause". A stall's cause is http_stall_text.
Result<void> http_get(const HttpRequest& request, HttpReceiver& receiver);

// The platform's own client (libcurl over OpenSSL), which backends use
// unless they bring their own.
Result<void> platform_http_get(const HttpRequest& request, HttpReceiver& receiver);

// "error sending request for url (URL): cause".
std::string http_send_error_text(std::string_view url, std::string_view cause);

// The cause of an exchange ended by its stall limit: "Operation timed out:
// no data received for 60 seconds" (or "1 second", or milliseconds for a
// limit that is no whole number of seconds).
std::string http_stall_text(Duration stall_limit);

// The standard reason phrase of an HTTP status code (the IANA registry's:
// RFC 9110 and the RFCs that add codes), if it has one.
std::optional<std::string_view> http_reason_phrase(int status);

}  // namespace platform
