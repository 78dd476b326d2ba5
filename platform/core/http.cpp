/*
 * Performs blocking HTTP GET requests through libcurl and streams each answer to an HttpReceiver.
 * The header callback collects the headers of the last response in a redirect chain. The first
 * body chunk, or the end of a transfer without a body, hands the head to the receiver, and each
 * body chunk then goes to on_chunk. One Transfer record carries the receiver, the stall clock and
 * the flags the callbacks set; after curl_easy_perform returns, those flags decide between success
 * and the wording of the error. The file also builds the error texts and maps status codes to
 * reason phrases.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/backend.h"

namespace platform {
namespace {

// Deleters let unique_ptr free the easy handle and the header list on every return path of
// platform_http_get.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl's global set-up must happen once, before any handle exists, and
// is not safe to race; a function-local static gives both.
void ensure_curl_global() {
    // The result is not checked; the static only forces the one call.
    static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialized;
}

// ASCII-only case folding for header names: only A–Z are lowered, so any other byte, UTF-8
// included, must match exactly. Different lengths fail before any byte is read.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Strips spaces and tabs at the front, and also CR and LF at the back, because libcurl passes each
// header line with its line ending: "Content-Type: text/html\r\n" becomes "Content-Type:
// text/html".
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The sockets are real, so the stall is measured on the real clock, never
// on the backend's (which runs on virtual time in the tests).
using StallClock = std::chrono::steady_clock;

// State shared by the three libcurl callbacks and platform_http_get for one transfer. It lives on
// the caller's stack and is handed to libcurl by address, so it must outlive curl_easy_perform.
struct Transfer {
    CURL* easy;
    HttpReceiver& receiver;
    StallClock::duration stall_limit;
    // Every callback refreshes this, and on_progress measures the stall from it.
    StallClock::time_point last_received = StallClock::now();
    HttpResponseHead head{};  // of the response being received
    bool head_delivered = false;
    bool declined = false;       // the receiver wanted no body
    bool out_of_memory = false;  // memory ran out while the answer was collected
    bool stalled = false;        // nothing arrived for the stall limit
};

// Header callback, one raw header line per call. Returning anything other than length, here 0,
// makes libcurl end the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    t.last_received = StallClock::now();
    std::string_view line(data, length);
    // Each response (a redirect, an interim answer, the final one) starts
    // with its status line; only the last one's headers count.
    if (line.starts_with("HTTP/")) {
        t.head.headers.clear();
        return length;
    }
    line = trim_blanks(line);
    auto colon = line.find(':');
    // The blank line that ends a head, and any line without a colon, are consumed without being
    // stored.
    if (line.empty() || colon == std::string_view::npos) return length;
    try {
        t.head.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
    } catch (const std::bad_alloc&) {
        t.out_of_memory = true;
        return 0;
    }
    return length;
}

// Reads the last response's status from libcurl and marks the head delivered before the receiver
// runs, so it is offered at most once. A false return means the transfer must stop, and declined
// or out_of_memory tells why.
bool deliver_head(Transfer& t) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    t.head.status = static_cast<std::uint16_t>(code);
    t.head_delivered = true;
    try {
        if (!t.receiver.on_head(t.head)) {
            t.declined = true;
            return false;
        }
    } catch (const std::bad_alloc&) {
        // A receiver that reserves room for an announced length may find none.
        t.out_of_memory = true;
        return false;
    }
    return true;
}

// Body callback. The first chunk delivers the head first, so the receiver sees on_head before any
// on_chunk.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    t.last_received = StallClock::now();
    if (!t.head_delivered && !deliver_head(t)) return 0;  // ends the transfer
    try {
        t.receiver.on_chunk({reinterpret_cast<const std::uint8_t*>(data), length});
    } catch (const std::bad_alloc&) {
        // No exception may cross libcurl's C frames.
        t.out_of_memory = true;
        return 0;
    }
    return length;
}

// libcurl calls this about once a second while nothing arrives, in every
// phase from the connection on. Its own low-speed limit is no substitute:
// that one averages over a few seconds in whole bytes per second, so a
// transfer that still moves a byte every few seconds would end, and it does
// not watch the TLS handshake at all.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    // Example: with a 30-second limit and the last byte 31 seconds ago, this returns 1 and libcurl
    // aborts. Any header or body byte in between resets the clock.
    if (StallClock::now() - t.last_received < t.stall_limit) return 0;
    t.stalled = true;
    return 1;  // ends the transfer
}

// Treats an unset variable and one set to nothing alike, so an empty setting leaves libcurl's
// option untouched.
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

// Case-insensitive lookup. With repeated headers the first one stored wins, and nullptr means
// absent. The pointer stays valid only while headers is not changed.
const std::string* HttpResponseHead::header(std::string_view name) const {
    for (const auto& h : headers)
        if (equal_ignoring_case(h.name, name)) return &h.value;
    return nullptr;
}

std::string http_send_error_text(std::string_view url, std::string_view cause) {
    return "error sending request for url (" + std::string(url) + "): " + std::string(cause);
}

// Whole seconds read as seconds and anything with a fraction as milliseconds: 1 s gives "1
// second", 30 s gives "30 seconds", 1.5 s gives "1500 milliseconds".
std::string http_stall_text(Duration stall_limit) {
    std::string span;
    if (stall_limit.nanos == 0)
        span = stall_limit.secs == 1 ? "1 second" : std::to_string(stall_limit.secs) + " seconds";
    else
        span = std::to_string(stall_limit.total_nanos() / 1'000'000u) + " milliseconds";
    return "Operation timed out: no data received for " + span;
}

// Goes through the current backend, which decides how the request is carried out; Backend's own
// implementation calls libcurl directly.
Result<void> http_get(const HttpRequest& request, HttpReceiver& receiver) {
    return backend().http_get(request, receiver);
}

Result<void> Backend::http_get(const HttpRequest& request, HttpReceiver& receiver) {
    return platform_http_get(request, receiver);
}

// Runs one request to completion on the calling thread. Every receiver call is made from inside
// curl_easy_perform.
Result<void> platform_http_get(const HttpRequest& request, HttpReceiver& receiver) {
    ensure_curl_global();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return Error(http_send_error_text(request.url, "the HTTP client could not be created"));
    CURL* h = easy.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& header : request.headers) {
        std::string line = header.name + ": " + header.value;
        // curl_slist_append returns the head of the grown list, or null with the old list
        // untouched. Releasing before the reset keeps reset from freeing the list that extended
        // still heads.
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (!extended) return Error(http_send_error_text(request.url, "out of memory"));
        (void)headers.release();
        headers.reset(extended);
    }

    // The platform Duration is converted to the steady clock's own tick for the comparisons in
    // on_progress.
    Transfer transfer{
        h, receiver,
        std::chrono::duration_cast<StallClock::duration>(std::chrono::nanoseconds(request.stall_limit.total_nanos()))};
    // libcurl writes its detailed message here, so the buffer must stay alive until
    // curl_easy_perform returns.
    char error_text[CURL_ERROR_SIZE] = {};
    const char* protocols = request.https_only ? "https" : "http,https";

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its timeouts, which matters when requests run off the
    // main thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    // The same list also binds redirects, so with https_only a redirect to plain http fails rather
    // than being followed.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Verification stays on whatever the environment says.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (const char* file = non_empty_env("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, file);
    if (const char* dir = non_empty_env("SSL_CERT_DIR")) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.time_limit) {
        auto ms = request.time_limit->total_nanos() / 1'000'000u;
        // A CURLOPT_TIMEOUT_MS of 0 means no limit. A limit below one millisecond, such as 400 µs,
        // truncates to 0 and is therefore raised to 1 ms.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(ms == 0 ? 1 : ms));
    }
    // Large reads: an installer of hundreds of megabytes arrives in fewer,
    // bigger chunks.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Without this libcurl never calls on_progress, and the stall limit would not apply.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    // Restarts the stall clock so that the set-up above does not count against the first byte.
    transfer.last_received = StallClock::now();
    CURLcode code = curl_easy_perform(h);
    // An answer without a body never reached the body callback.
    if (code == CURLE_OK && !transfer.head_delivered) (void)deliver_head(transfer);
    // A declined body makes libcurl report a write error, yet it counts as success. Running out of
    // memory fails even when libcurl finished.
    if (!transfer.out_of_memory && (code == CURLE_OK || transfer.declined)) return success();
    // The flags come first because an abort from a callback only yields libcurl's generic code.
    // libcurl's detailed buffer comes next, and then the text for the code.
    std::string cause = transfer.out_of_memory ? "out of memory"
                        : transfer.stalled     ? http_stall_text(request.stall_limit)
                        : error_text[0]        ? error_text
                                               : curl_easy_strerror(code);
    // The prefix tells whether the failure came before the receiver saw a head or while the body
    // was being read.
    if (!transfer.head_delivered) return Error(http_send_error_text(request.url, cause));
    return Error("error reading response body from url (" + request.url + "): " + cause);
}

// Gives reason phrases for the listed codes only; anything else, such as 306, 418 or 999, gives
// nullopt.
std::optional<std::string_view> http_reason_phrase(int status) {
    // The IANA registry's phrases (RFC 9110 and the RFCs that add codes).
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Content";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return std::nullopt;
    }
}

}  // namespace platform
