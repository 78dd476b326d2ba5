// Serves the program's embedded pages on 127.0.0.1 the way the client does:
// the real table, the platform's serving rules and the policy the client
// configures for the origin it serves from, so that the page tests load the
// pages exactly as the webview gets them.
//
//   serve-assets        prints "http://127.0.0.1:PORT/" on a line, then serves
//
// It ends when its standard input closes, so a test that dies takes it along.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app_context.h"
#include "embedded_assets.h"
#include "platform/hex.h"
#include "platform/http.h"
#include "platform/local_pages.h"

namespace {

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket& operator=(Socket&&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

struct Site {
    std::unique_ptr<platform::AssetProvider> assets;
    std::string policy;
};

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string fresh_nonce() {
    std::array<std::uint8_t, 16> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
    return platform::lower_hex(bytes);
}

// One request per connection: read the head, answer, close.
void answer(const Site& site, Socket connection) {
    std::string head;
    std::array<char, 4096> buffer{};
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > 65536) return;
        ssize_t n = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a connection opened ahead and never used
        head.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // "METHOD TARGET VERSION"; the target's query and fragment are no part of
    // the path the serving rules see.
    std::string_view line(head.data(), head.find("\r\n"));
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    platform::LocalPageResponse response{400, "text/plain;charset=utf-8", "", "bad request"};
    std::string_view method;
    if (second != std::string_view::npos) {
        method = line.substr(0, first);
        std::string_view target = line.substr(first + 1, second - first - 1);
        target = target.substr(0, target.find_first_of("?#"));
        response = platform::serve_local_page(*site.assets, site.policy, method, target, fresh_nonce);
    }
    std::string_view phrase = platform::http_reason_phrase(response.status).value_or("Error");
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(phrase) + "\r\n";
    out += "Content-Type: " + response.content_type + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!response.content_security_policy.empty())
        out += "Content-Security-Policy: " + response.content_security_policy + "\r\n";
    out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    if (method != "HEAD") out += response.body;
    send_all(connection.fd(), out);
}

int fail(const char* what) {
    std::fprintf(stderr, "serve-assets: %s: %s\n", what, std::strerror(errno));
    return 1;
}

}  // namespace

int main() {
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd() < 0) return fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail("bind");
    if (::listen(listener.fd(), 64) != 0) return fail("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail("getsockname");

    // The desktop backend serves the pages from its own loopback origin and
    // names that same origin as the bridge in the policy; so does this one.
    const std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const Site site{tovel_desktop::embedded_asset_table(), tovel_desktop::content_security_policy(origin)};

    std::printf("%s/\n", origin.c_str());
    std::fflush(stdout);

    std::thread([] {
        std::array<char, 256> sink{};
        while (::read(STDIN_FILENO, sink.data(), sink.size()) > 0) {
        }
        std::_Exit(0);
    }).detach();

    for (;;) {
        int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return fail("accept");
        }
        // A connection of its own thread each: the browser opens some ahead
        // of time and may leave them idle.
        std::thread(answer, std::cref(site), Socket(fd)).detach();
    }
}
