/*
 * Support code for the updater tests. Child processes are started with posix_spawnp, and their
 * output is read through a pipe; both run_command and the TestServer start-up handshake use this.
 * TestServer starts the server script on its own temporary folder and reads one ready line that
 * carries its ports and its certificate authority file. After that it deals with the server only
 * through files in that folder: routes.json, the www folder and requests.log. SigningKey runs
 * minisign through run_command, make_zip builds a ZIP in memory with libarchive, and base64
 * encodes key files and signatures.
 */
#include "updater_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

// The child is given this process's current environment, so a child started after TestServer's
// setenv/unsetenv calls sees SSL_CERT_FILE and no proxy variables.
extern char** environ;

namespace tovel_test {
namespace {

// The two ends of a pipe, closed when they go out of scope.
struct Pipe {
    // A value of -1 marks an end as already closed, so the destructor and close_write never close
    // a descriptor twice.
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        // O_CLOEXEC keeps both original descriptors out of any spawned program; there the pipe is
        // reachable only through the descriptors dup2 puts at 1 and 2.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    // Once the parent drops its write end, a read returns 0 as soon as every child holding the
    // pipe has exited; without this the reader would wait for ever.
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// Owns a posix_spawn_file_actions_t so that it is destroyed on every path out of spawn_into, the
// throwing one included.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The pointers point into the strings of `args`, so the result is usable only while `args` lives
// unchanged; the final nullptr is the terminator that posix_spawn expects.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
    std::vector<char*> out;
    for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts `args` with standard output (and, with `merge`, standard error) into
// the pipe and no standard input.
pid_t spawn_into(const std::vector<std::string>& args, Pipe& out, bool merge) {
    SpawnActions actions;
    // Standard input is opened on /dev/null, so a child that reads it gets end of file at once
    // instead of waiting on the test's terminal.
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), out.write, 1);
    if (merge) posix_spawn_file_actions_adddup2(actions.get(), out.write, 2);
    auto argv = argv_of(args);
    pid_t pid = -1;
    // posix_spawnp looks argv[0] up on PATH. On failure the Pipe destructor still closes both ends
    // as the exception leaves.
    if (posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    // This must come after the spawn, since the child needs the write end while it is being set
    // up.
    out.close_write();
    return pid;
}

// The value starts right after the quoted key, a colon and a space, which is key.size() + 4
// characters. For "https" the pattern is "https": and a space, 9 characters, and stoi then reads
// digits up to the next comma or brace.
std::uint16_t port_in(const std::string& json, const std::string& key) {
    auto at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) throw std::runtime_error("the test server did not report " + key + ": " + json);
    return static_cast<std::uint16_t>(std::stoi(json.substr(at + key.size() + 4)));
}

// The offset is key.size() + 5 because the opening quote of the value is skipped too, and the
// result runs to the next quote. The text is taken as-is, with no JSON unescaping.
std::string text_in(const std::string& json, const std::string& key) {
    auto at = json.find("\"" + key + "\": \"");
    if (at == std::string::npos) throw std::runtime_error("the test server did not report " + key);
    auto start = at + key.size() + 5;
    return json.substr(start, json.find('"', start) - start);
}

}  // namespace

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Standard base64 with '=' padding. Each full group of 3 bytes becomes 4 characters. For example
// "Ma" is 0x4D6100, which splits into the 6-bit values 19, 22 and 4, giving "TWE=". Empty input
// gives "".
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                          static_cast<std::uint8_t>(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(n >> k) & 63];
    }
    // One leftover byte gives 2 characters plus "=="; two leftover bytes give 3 characters plus
    // "=".
    if (i + 1 == bytes.size()) {
        std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

CommandResult run_command(const std::vector<std::string>& argv) {
    Pipe out;
    // Passing true merges standard error into the same pipe, so output holds both streams in the
    // order the child wrote them.
    pid_t pid = spawn_into(argv, out, true);
    CommandResult result;
    char buffer[4096];
    // The pipe is read to end of file before waitpid. A child writing more than the pipe holds
    // would block otherwise and never exit.
    for (;;) {
        ssize_t n = ::read(out.read, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    // Both the read loop and this one retry on EINTR, so a signal arriving during the test does
    // not cut the output short or leave the child unreaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal is reported as -1, the same as the default.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// --- TestServer --------------------------------------------------------------

TestServer::TestServer() {
    Pipe out;
    // Standard error is not merged here, so only standard output (where the ready line arrives)
    // goes through the pipe.
    pid_ = spawn_into({TOVEL_PYTHON3, TOVEL_HTTPS_SERVER_SCRIPT, dir_.path().string()}, out, false);
    std::string line;
    pollfd p{out.read, POLLIN, 0};
    // Data is gathered until a newline arrives. Each poll waits up to 30 seconds, and a server
    // that exits first is reported because read then returns 0.
    while (line.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 30'000) <= 0) throw std::runtime_error("the test server did not start");
        char buffer[512];
        ssize_t n = ::read(out.read, buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("the test server ended before it was ready");
        line.append(buffer, static_cast<std::size_t>(n));
    }
    // Any bytes that came after the newline are still in `line`; each key is searched for in the
    // whole buffer.
    https_port_ = port_in(line, "https");
    untrusted_port_ = port_in(line, "untrusted");
    proxy_port_ = port_in(line, "proxy");
    mute_port_ = port_in(line, "mute");
    // The client trusts the test authority the way every OpenSSL program
    // does, and no proxy of the machine stands between it and 127.0.0.1.
    ::setenv("SSL_CERT_FILE", text_in(line, "ca").c_str(), 1);
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
}

// pid_ stays -1 unless spawn_into returned, so this only signals and reaps a server that was
// started. Reaping it avoids leaving a zombie behind.
TestServer::~TestServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string TestServer::origin() const { return "https://127.0.0.1:" + std::to_string(https_port_); }
std::string TestServer::untrusted_url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(untrusted_port_) + std::string(path);
}
std::string TestServer::proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }
std::string TestServer::mute_url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(mute_port_) + std::string(path);
}

// Any entry for `path` is removed before appending, so each path has at most one route and the
// newest is last.
void TestServer::route(const std::string& path, const std::string& route_json) {
    clear_route(path);
    routes_.emplace_back(path, route_json);
    write_routes();
}

void TestServer::clear_route(const std::string& path) {
    std::erase_if(routes_, [&](const auto& r) { return r.first == path; });
    write_routes();
}

void TestServer::write_routes() {
    // Paths go between quotes as-is and route_json is pasted unchanged; for example {("/a",
    // "{\"status\":404}")} becomes {"/a":{"status":404}}. With no routes the file is "{}".
    std::string json = "{";
    for (std::size_t i = 0; i < routes_.size(); ++i)
        json += (i ? ",\"" : "\"") + routes_[i].first + "\":" + routes_[i].second;
    json += "}";
    // Replaced in one step: the server never reads half a file.
    auto temp = dir_.path() / "routes.json.new";
    write_file(temp, json);
    std::filesystem::rename(temp, dir_.path() / "routes.json");
}

void TestServer::put_file(const std::string& name, const Bytes& bytes) {
    write_file(dir_.path() / "www" / name, std::string(bytes.begin(), bytes.end()));
}

// Each piece between newlines becomes a line. "a\n\nb" gives "a", "" and "b"; "a\nb\n" gives "a"
// and "b"; an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::vector<std::string> TestServer::requests() const { return lines_of(read_file(dir_.path() / "requests.log")); }

// The closing quote is part of the pattern, so count("/x") does not count requests for "/x/y". The
// log is read again on every call.
std::size_t TestServer::count(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : requests())
        if (r.find("\"path\": \"" + std::string(path) + "\"") != std::string::npos) ++n;
    return n;
}

// --- SigningKey ---------------------------------------------------------------

SigningKey::SigningKey() : dir_(std::in_place) {
    public_file_ = dir_->path() / "key.pub";
    secret_file_ = dir_->path() / "key.key";
    // -W makes a key pair with no password, so the later minisign -S runs need no input
    // (run_command gives them none).
    auto made = run_command({TOVEL_MINISIGN, "-G", "-W", "-p", public_file_.string(), "-s", secret_file_.string()});
    if (made.exit_code != 0) throw std::runtime_error("minisign -G failed: " + made.output);
}

// dir_ stays empty here; the two paths are only built from the stem, and the files are neither
// created nor checked.
SigningKey::SigningKey(std::filesystem::path stem) {
    public_file_ = stem.string() + ".pub";
    secret_file_ = stem.string() + ".key";
}

std::string SigningKey::public_key_base64() const { return base64(read_file(public_file_)); }

std::string SigningKey::sign_text(const Bytes& bytes, const Options& options) const {
    // Each call uses a fresh work folder for the data and its signature, so calls do not see each
    // other's files.
    TempDir work;
    auto file = work.path() / "file.bin";
    auto signature = work.path() / "file.bin.minisig";
    write_file(file, std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> args{TOVEL_MINISIGN, "-S",          "-s", secret_file_.string(),
                                  "-m",           file.string(), "-x", signature.string()};
    // -l and -t are added only when asked for; otherwise minisign's own defaults apply.
    if (options.legacy) args.push_back("-l");
    if (options.trusted_comment) {
        args.push_back("-t");
        args.push_back(*options.trusted_comment);
    }
    auto signed_ = run_command(args);
    if (signed_.exit_code != 0) throw std::runtime_error("minisign -S failed: " + signed_.output);
    // The text of the .minisig file is returned as written; sign() base64-encodes it.
    return read_file(signature);
}

// --- Archives and files ------------------------------------------------------------

Bytes make_zip(const std::vector<ZipEntry>& entries) {
    // Custom deleters free the archive and each entry on every exit path, including the throws
    // below.
    struct Writer {
        void operator()(archive* a) const { archive_write_free(a); }
    };
    struct EntryDeleter {
        void operator()(archive_entry* e) const { archive_entry_free(e); }
    };
    Bytes out;
    std::unique_ptr<archive, Writer> a(archive_write_new());
    archive_write_set_format_zip(a.get());
    // Names beyond ASCII are written in UTF-8 and marked so, as an archiver
    // on a UTF-8 desktop writes them, whatever this process's locale.
    bool beyond_ascii = false;
    // One byte of 0x80 or above in any name switches the whole archive to UTF-8 names. All-ASCII
    // archives keep libarchive's default header charset.
    for (const auto& e : entries)
        for (unsigned char c : e.name) beyond_ascii |= c >= 0x80;
    if (beyond_ascii && archive_write_set_options(a.get(), "zip:hdrcharset=UTF-8") != ARCHIVE_OK)
        throw std::runtime_error(std::string("cannot write UTF-8 names: ") + archive_error_string(a.get()));
    // libarchive's write callback. It appends each block to the Bytes passed as client data and
    // reports every byte as taken.
    auto write = [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        auto* bytes = static_cast<Bytes*>(data);
        auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes->insert(bytes->end(), p, p + length);
        return static_cast<la_ssize_t>(length);
    };
    // `out` is the client data, so the archive grows directly in the vector that is returned.
    if (archive_write_open(a.get(), &out, nullptr, write, nullptr) != ARCHIVE_OK)
        throw std::runtime_error("cannot write a ZIP archive");
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        if (beyond_ascii)
            archive_entry_set_pathname_utf8(entry.get(), e.name.c_str());
        else
            archive_entry_set_pathname(entry.get(), e.name.c_str());
        // A link entry has no data and ignores `content`. A name ending in "/" makes a folder.
        // Anything else is a regular file whose size must be set before the header is written.
        if (e.link_target) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.link_target->c_str());
            archive_entry_set_perm(entry.get(), 0777);
        } else if (!e.name.empty() && e.name.back() == '/') {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        }
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(std::string("ZIP entry refused: ") + archive_error_string(a.get()));
        if (!e.link_target && !e.content.empty()) archive_write_data(a.get(), e.content.data(), e.content.size());
    }
    // Closing writes the end of the archive into `out`; returning before this would give an
    // incomplete ZIP.
    archive_write_close(a.get());
    return out;
}

// Each byte is (i * 131 + seed) mod 256; with seed 7, byte 2 is 269 mod 256 = 13. Then bytes 0 and
// 1 are overwritten, so size 0 gives an empty vector and size 1 just "M".
Bytes fake_installer(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + seed) & 0xFF);
    if (size > 0) out[0] = 'M';
    if (size > 1) out[1] = 'Z';
    return out;
}

}  // namespace tovel_test
