// What the updater tests share: the loopback HTTPS peer, minisign key pairs
// and signatures made by the real tool, and small helpers for bytes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client_fixture.h"

namespace tovel_test {

using Bytes = std::vector<std::uint8_t>;

Bytes to_bytes(std::string_view text);
std::string base64(std::string_view bytes);
// The lines of a text, split at "\n" (a final line end gives no empty line).
std::vector<std::string> lines_of(const std::string& text);

struct CommandResult {
    int exit_code = -1;
    std::string output;  // standard output and standard error together
};
// Runs a program (looked up on PATH) to its end, with no input.
CommandResult run_command(const std::vector<std::string>& argv);

// The peer of tests/updater/https_server.py, started for one test and
// stopped with it. Starting it makes its certificate authority the
// process's trusted one (SSL_CERT_FILE) and clears the proxy variables.
class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // "https://127.0.0.1:<port>" (no closing "/").
    std::string origin() const;
    std::string url(std::string_view path) const { return origin() + std::string(path); }
    std::string untrusted_url(std::string_view path) const;
    std::string proxy_url() const;
    // An https URL of the port that accepts connections and never sends a
    // byte, the TLS handshake included.
    std::string mute_url(std::string_view path) const;
    std::uint16_t port() const { return https_port_; }

    // The route of one path, as a JSON object text (see https_server.py).
    void route(const std::string& path, const std::string& route_json);
    void clear_route(const std::string& path);
    // A file under the served folder, answered at "/<name>".
    void put_file(const std::string& name, const Bytes& bytes);
    // The served folder itself, for files too large to pass around.
    std::filesystem::path served_folder() const { return dir_.path() / "www"; }
    // Every request so far, one JSON object text each.
    std::vector<std::string> requests() const;
    // How many requests for `path` the server has seen.
    std::size_t count(std::string_view path) const;

private:
    void write_routes();

    TempDir dir_;
    pid_t pid_ = -1;
    std::uint16_t https_port_ = 0, untrusted_port_ = 0, proxy_port_ = 0, mute_port_ = 0;
    std::vector<std::pair<std::string, std::string>> routes_;
};

struct SignOptions {
    bool legacy = false;                         // `-l`: Ed25519 over the file itself
    std::optional<std::string> trusted_comment;  // `-t`; minisign's own otherwise
};

// A minisign key pair made with `minisign -G -W` in a folder of its own.
class SigningKey {
public:
    SigningKey();  // a new key pair
    // An existing pair: the files `<stem>.pub` and `<stem>.key`.
    explicit SigningKey(std::filesystem::path stem);

    // The public-key file as the configuration holds it: base64 of the file.
    std::string public_key_base64() const;
    using Options = SignOptions;
    // The signature file's text for `bytes`, by `minisign -S`.
    std::string sign_text(const Bytes& bytes, const Options& options) const;
    // The same, base64-encoded as a manifest carries it.
    std::string sign(const Bytes& bytes, const Options& options = {}) const {
        return base64(sign_text(bytes, options));
    }
    const std::filesystem::path& public_file() const { return public_file_; }
    const std::filesystem::path& secret_file() const { return secret_file_; }

private:
    std::optional<TempDir> dir_;
    std::filesystem::path public_file_, secret_file_;
};

// A ZIP archive made with libarchive: each entry a name and either file
// content or, with `link_target`, a symbolic link.
struct ZipEntry {
    std::string name;
    std::string content{};
    std::optional<std::string> link_target{};
};
Bytes make_zip(const std::vector<ZipEntry>& entries);

// An installer-like file: "MZ" followed by `size - 2` bytes of a pattern.
Bytes fake_installer(std::size_t size, std::uint8_t seed = 7);

}  // namespace tovel_test
