#include "gtk/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform::gtk {
namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutMs = 1000;
constexpr std::string_view kAck = "ok";

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string os_error(const std::string& what) {
    int e = errno;
    return what + ": " + std::strerror(e) + " (os error " + std::to_string(e) + ")";
}

// $XDG_RUNTIME_DIR when it is set, else a folder of our own in the
// temporary folder that only this user may enter.
Result<std::filesystem::path> instance_folder(const std::string& identifier) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            return std::filesystem::path(runtime);
    }
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    auto folder = base / (identifier + "-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Error(os_error("cannot create " + folder.string()));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return Error(os_error("cannot read " + folder.string()));
    // Someone else's folder, or one others may write to, is no private channel.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
        return Error(folder.string() + " is not a private folder of this user");
    return folder;
}

bool wait_for(int fd, short events) {
    pollfd p{fd, events, 0};
    int r;
    do r = ::poll(&p, 1, kIoTimeoutMs);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & events);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        if (!wait_for(fd, POLLOUT)) return false;
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until the peer closes its side.
bool read_all(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        if (!wait_for(fd, POLLIN)) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxMessage) return false;
    }
}

// The working folder, then each argument, every one ended by a NUL.
std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
    std::string out = cwd;
    out.push_back('\0');
    for (const auto& a : args) {
        out += a;
        out.push_back('\0');
    }
    return out;
}

bool decode(const std::string& message, std::vector<std::string>& args, std::string& cwd) {
    if (message.empty() || message.back() != '\0') return false;
    std::size_t start = 0;
    bool first = true;
    while (start < message.size()) {
        std::size_t end = message.find('\0', start);
        std::string part = message.substr(start, end - start);
        if (first) {
            cwd = std::move(part);
            first = false;
        } else {
            args.push_back(std::move(part));
        }
        start = end + 1;
    }
    return !first;
}

bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& identifier) {
    auto folder = instance_folder(identifier);
    if (!folder) return folder.take_error();
    auto lock_path = folder.value() / (identifier + ".lock");
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return Error(os_error("cannot open " + lock_path.string()));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::unique_ptr<SingleInstance>();
        return Error(os_error("cannot lock " + lock_path.string()));
    }
    auto socket_path = (folder.value() / (identifier + ".sock")).string();
    return std::unique_ptr<SingleInstance>(new SingleInstance(lock.release(), socket_path));
}

SingleInstance::SingleInstance(int lock_fd, std::string socket_path)
    : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
    if (source_) g_source_remove(source_);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    ::close(lock_fd_);
}

void SingleInstance::listen(Receiver receiver) {
    receiver_ = std::move(receiver);
    sockaddr_un address;
    if (!socket_address(socket_path_, address)) return;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return;
    // Whoever held the lock before us has ended; its socket is stale.
    ::unlink(socket_path_.c_str());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    ::chmod(socket_path_.c_str(), 0600);
    if (::listen(fd.get(), 8) != 0) return;
    listen_fd_ = fd.release();
    source_ = g_unix_fd_add(
        listen_fd_, G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            static_cast<SingleInstance*>(self)->accept_one();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void SingleInstance::accept_one() {
    Fd peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (peer.get() < 0) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return;
    std::string message;
    std::vector<std::string> args;
    std::string cwd;
    if (!read_all(peer.get(), message) || !decode(message, args, cwd)) return;
    (void)write_all(peer.get(), kAck);
    if (receiver_) receiver_(args, cwd);
}

bool SingleInstance::hand_over(const std::string& identifier, const std::vector<std::string>& args,
                               const std::string& cwd) {
    auto folder = instance_folder(identifier);
    if (!folder) return false;
    sockaddr_un address;
    if (!socket_address(folder.value() / (identifier + ".sock"), address)) return false;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return false;
    if (!write_all(fd.get(), encode(args, cwd))) return false;
    ::shutdown(fd.get(), SHUT_WR);
    // Once written, the message waits in the socket for the running
    // instance, busy or not; the acknowledgement only lets it read first.
    std::string ack;
    (void)read_all(fd.get(), ack);
    return true;
}

}  // namespace platform::gtk
