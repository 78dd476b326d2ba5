#include "gtk/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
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

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAck = "ok";
// A later start's connect to a local socket either completes or fails at
// once; should it ever be left in progress, it gets one try's spacing.
constexpr std::chrono::milliseconds kConnectWait{25};
// How long the running instance stops accepting when it has run out of
// descriptors, so that the socket's readiness does not spin the loop.
constexpr unsigned kAcceptPauseMs = 100;
// Connections accepted at one wake-up, so that a flood of them shares the
// loop with everything else.
constexpr int kAcceptsPerWake = 32;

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

std::string os_error(const std::string& what, int e = errno) {
    return what + ": " + std::strerror(e) + " (os error " + std::to_string(e) + ")";
}

std::string duration_text(std::chrono::milliseconds d) {
    auto ms = d.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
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

bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Waits until the socket is ready for `events` or the deadline has passed.
bool wait_until(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace

void SingleInstance::Source::reset(unsigned id) {
    if (id_) g_source_remove(id_);
    id_ = id;
}

struct SingleInstance::Connection {
    Fd fd;
    std::string message;
    std::list<std::unique_ptr<Connection>>::iterator self;
    // Declared after the descriptor: removed before it closes.
    Source readable;
    Source expired;

    explicit Connection(int peer) : fd(peer) {}
};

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
    pause_source_.reset();
    listen_source_.reset();
    connections_.clear();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    ::close(lock_fd_);
}

Result<void> SingleInstance::listen(Receiver receiver, std::chrono::milliseconds deadline) {
    receiver_ = std::move(receiver);
    deadline_ = deadline;
    sockaddr_un address;
    if (!socket_address(socket_path_, address)) return Error(socket_path_ + " is too long for a socket's name");
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return Error(os_error("cannot make a socket"));
    // Whoever held the lock before us has ended; its socket is stale.
    ::unlink(socket_path_.c_str());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return Error(os_error("cannot bind " + socket_path_));
    ::chmod(socket_path_.c_str(), 0600);
    if (::listen(fd.get(), 8) != 0) {
        Error error(os_error("cannot listen on " + socket_path_));
        ::unlink(socket_path_.c_str());
        return error;
    }
    listen_fd_ = fd.release();
    watch_listener();
    return {};
}

void SingleInstance::watch_listener() {
    listen_source_.reset(g_unix_fd_add(
        listen_fd_, G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            static_cast<SingleInstance*>(self)->accept_pending();
            return G_SOURCE_CONTINUE;
        },
        this));
}

void SingleInstance::accept_pending() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory: the waiting connections stay
            // queued until some of ours have ended.
            listen_source_.reset();
            pause_source_.reset(g_timeout_add(
                kAcceptPauseMs,
                [](gpointer data) -> gboolean {
                    auto* self = static_cast<SingleInstance*>(data);
                    self->watch_listener();
                    self->pause_source_.reset();
                    return G_SOURCE_REMOVE;
                },
                this));
            return;
        }
        Fd guard(peer);
        if (!same_user(peer)) continue;
        connections_.push_back(std::make_unique<Connection>(guard.release()));
        Connection& c = *connections_.back();
        c.self = std::prev(connections_.end());
        struct Context {
            SingleInstance* self;
            Connection* connection;
        };
        // The callbacks find their connection through its own sources, which
        // end with it.
        c.readable.reset(g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, c.fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](gint, GIOCondition, gpointer data) -> gboolean {
                auto* context = static_cast<Context*>(data);
                context->self->read_from(*context->connection);
                return G_SOURCE_CONTINUE;
            },
            new Context{this, &c}, [](gpointer data) { delete static_cast<Context*>(data); }));
        c.expired.reset(g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<unsigned>(deadline_.count()),
            [](gpointer data) -> gboolean {
                auto* context = static_cast<Context*>(data);
                context->self->drop(*context->connection);
                return G_SOURCE_REMOVE;
            },
            new Context{this, &c}, [](gpointer data) { delete static_cast<Context*>(data); }));
    }
}

void SingleInstance::read_from(Connection& c) {
    char buf[16384];
    for (;;) {
        ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0) return drop(c);
        if (n == 0) break;
        c.message.append(buf, static_cast<std::size_t>(n));
        if (c.message.size() > kMaxMessage) return drop(c);
    }
    // The peer has closed its side: the message is whole.
    std::vector<std::string> args;
    std::string cwd;
    bool good = decode(c.message, args, cwd);
    // A fresh socket's buffer always has room for the answer.
    if (good) (void)::send(c.fd.get(), kAck.data(), kAck.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    drop(c);
    if (good && receiver_) receiver_(args, cwd);
}

void SingleInstance::drop(Connection& c) {
    // The sources of a running callback may be removed from inside it;
    // GLib ends them once the callback returns.
    connections_.erase(c.self);
}

Result<bool> SingleInstance::hand_over(const std::string& identifier, const std::vector<std::string>& args,
                                       const std::string& cwd, std::chrono::milliseconds deadline) {
    const std::string message = encode(args, cwd);
    if (message.size() > kMaxMessage)
        return Error("the arguments and working folder take " + std::to_string(message.size()) +
                     " bytes, more than the limit of " + std::to_string(kMaxMessage));
    auto folder = instance_folder(identifier);
    if (!folder) return false;
    sockaddr_un address;
    if (!socket_address(folder.value() / (identifier + ".sock"), address)) return false;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return false;
    // A full queue of waiting connections answers at once (EAGAIN) rather
    // than holding this start until the running instance takes them.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return false;
        if (!wait_until(fd.get(), POLLOUT, Clock::now() + kConnectWait)) return false;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
    }
    if (!same_user(fd.get())) return false;

    // Reached: from here on one deadline covers the write and the answer.
    const auto until = Clock::now() + deadline;
    const Error unanswered("no answer within " + duration_text(deadline));
    const Error refused("it refused the message");
    std::string_view rest = message;
    while (!rest.empty()) {
        ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until(fd.get(), POLLOUT, until)) return unanswered;
            continue;
        }
        return refused;
    }
    ::shutdown(fd.get(), SHUT_WR);
    std::string answer;
    char buf[64];
    for (;;) {
        ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n > 0) {
            answer.append(buf, static_cast<std::size_t>(n));
            if (answer.size() > kAck.size()) return refused;
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_until(fd.get(), POLLIN, until)) return unanswered;
            continue;
        }
        return refused;
    }
    if (answer != kAck) return refused;
    return true;
}

}  // namespace platform::gtk
