// The single-instance channel on GLib's main loop, with raw local peers in
// the roles of later starts that are slow, idle, stopped or hostile.
#include "gtk/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "../support/test_files.h"

namespace {

using platform::gtk::SingleInstance;
using namespace std::chrono_literals;

// Generous: reached only when the channel has failed.
constexpr auto kPatience = 20s;

// A move-only owner of a file descriptor, where -1 means none. A moved-from Socket holds -1, so
// each descriptor is closed once.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The zeroed address plus the copy limit of size - 1 keeps sun_path NUL-terminated. A too-long
// path would be cut short.
sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// A failed connect is recorded as a test failure, but the socket is still returned so the caller
// carries on.
Socket connect_to(const std::filesystem::path& path) {
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto a = address_of(path);
    EXPECT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    return s;
}

// The backlog sets how many connections may wait unaccepted. The full-queue case relies on a
// backlog of 0.
Socket listen_at(const std::filesystem::path& path, int backlog) {
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto a = address_of(path);
    EXPECT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(s.get(), backlog), 0);
    return s;
}

// Partial sends are resumed from where they stopped. MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of SIGPIPE, and any error or zero-byte send ends the loop silently.
void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// What the peer reads before the other side closes (or resets) it.
std::string read_to_end(int fd) {
    // An interrupted recv is retried. End of stream or any error returns what arrived so far, so a
    // reset peer still yields its partial data.
    std::string out;
    char buf[256];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// A zero-timeout poll reports readiness without blocking. If readable, peeking one byte tells end
// of stream or an error (closed) from pending data (still open), and leaves the data in place.
bool closed_by_other_side(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

struct Handed {
    std::vector<std::string> args;
    std::string cwd;
};

class SingleInstanceChannel : public ::testing::Test {
protected:
    // The runtime folder is pointed at the temp dir so the channel's socket is created there, at
    // the path socket_path builds. The old value is saved for TearDown.
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) saved_runtime_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        // The instance is dropped before the environment is restored, while its socket still lies
        // in the temp dir.
        instance_.reset();
        if (saved_runtime_)
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    std::filesystem::path socket_path() const { return dir_.path() / (id_ + ".sock"); }

    // acquire must succeed and report true, meaning this is the first instance. Every hand-over
    // the listener gets is then appended to handed_.
    void start(std::chrono::milliseconds deadline = SingleInstance::kMessageDeadline) {
        auto guard = SingleInstance::acquire(id_);
        ASSERT_TRUE(guard) << guard.error().message;
        ASSERT_TRUE(guard.value());
        instance_ = std::move(guard.value());
        auto listening = instance_->listen(
            [this](const std::vector<std::string>& args, const std::string& cwd) {
                handed_.push_back({args, cwd});
            },
            deadline);
        ASSERT_TRUE(listening) << listening.error().message;
    }

    // Runs the default main loop until `done` holds; false when it never
    // does.
    static bool run_until(const std::function<bool()>& done) {
        // The 5 ms timer makes sure the blocking iteration below wakes regularly, so the deadline
        // is checked even when nothing else happens.
        unsigned tick = g_timeout_add(
            5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        auto give_up = std::chrono::steady_clock::now() + kPatience;
        bool ok = true;
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) {
                ok = false;
                break;
            }
            g_main_context_iteration(nullptr, TRUE);
        }
        g_source_remove(tick);
        return ok;
    }

    // A later start in a thread of its own, while the loop runs here.
    std::future<platform::Result<bool>> later_start(
        std::vector<std::string> args, std::string cwd,
        std::chrono::milliseconds deadline = SingleInstance::kMessageDeadline) {
        // hand_over runs on its own thread because it waits for an answer that only this thread's
        // main loop can give.
        return std::async(std::launch::async, [this, args = std::move(args), cwd = std::move(cwd), deadline] {
            return SingleInstance::hand_over(id_, args, cwd, deadline);
        });
    }

    template <typename T>
    static bool ready(const std::future<T>& f) {
        return f.wait_for(0s) == std::future_status::ready;
    }

    tovel_test::TempDir dir_;
    std::string id_ = "org.tovel.channel-test";
    std::optional<std::string> saved_runtime_;
    std::unique_ptr<SingleInstance> instance_;
    std::vector<Handed> handed_;
};

TEST_F(SingleInstanceChannel, HandsOverArgumentsAndFolderWhole) {
    start();
    // These cover empty arguments with the root folder, a URL argument with a folder containing a
    // space, and an empty argument, a newline, non-ASCII bytes and a 70000-byte argument.
    const std::vector<Handed> cases = {
        {{}, "/"},
        {{"tovel-desktop", "tovel://auth?code=abc&state=def", "--flag"}, "/home/someone/a folder"},
        {{"", "line\nbreak", "\xc3\xbc\xe2\x80\xa6", std::string(70000, 'x')}, "/tmp"},
    };
    for (const Handed& c : cases) {
        handed_.clear();
        auto result = later_start(c.args, c.cwd);
        // The test waits for both the sender's result and the callback, since either may finish
        // first.
        ASSERT_TRUE(run_until([&] { return ready(result) && !handed_.empty(); }));
        auto r = result.get();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r.value());
        ASSERT_EQ(handed_.size(), 1u);
        EXPECT_EQ(handed_[0].args, c.args);
        EXPECT_EQ(handed_[0].cwd, c.cwd);
    }
}

TEST_F(SingleInstanceChannel, IdleAndDrippingPeersHoldUpNoOtherConnection) {
    // A long deadline: the others get through while these are still open.
    start(60s);
    // More than the socket queues: connected while the loop takes them.
    auto connecting = std::async(std::launch::async, [this] {
        std::vector<Socket> idle;
        for (int i = 0; i < 20; ++i) idle.push_back(connect_to(socket_path()));
        return idle;
    });
    ASSERT_TRUE(run_until([&] { return ready(connecting); }));
    auto idle = connecting.get();
    Socket dripping = connect_to(socket_path());
    // The partial message so far is the folder "/dr" with its NUL, then the start of an argument.
    send_all(dripping.get(), std::string_view("/dr\0ip", 6));

    // The later start succeeds while the 20 idle connections and the partial one are still open.
    auto result = later_start({"tovel-desktop", "first"}, "/a");
    ASSERT_TRUE(run_until([&] { return ready(result) && handed_.size() == 1; }));
    EXPECT_TRUE(result.get().value());
    EXPECT_EQ(handed_[0].args, (std::vector<std::string>{"tovel-desktop", "first"}));

    // The dripping one keeps what it sent so far and completes later.
    send_all(dripping.get(), std::string_view("ing\0", 4));
    send_all(dripping.get(), std::string_view("more\0", 5));
    ::shutdown(dripping.get(), SHUT_WR);
    ASSERT_TRUE(run_until([&] { return handed_.size() == 2; }));
    EXPECT_EQ(handed_[1].cwd, "/dr");
    EXPECT_EQ(handed_[1].args, (std::vector<std::string>{"iping", "more"}));
    EXPECT_EQ(read_to_end(dripping.get()), "ok");
    // The 60 s deadline has not passed, so the idle connections are still open.
    for (const auto& s : idle) EXPECT_FALSE(closed_by_other_side(s.get()));
}

TEST_F(SingleInstanceChannel, AConnectionWithoutAWholeMessageByTheDeadlineIsDropped) {
    // A 200 ms deadline, so both stalled connections are dropped quickly.
    start(200ms);
    Socket idle = connect_to(socket_path());
    Socket partial = connect_to(socket_path());
    send_all(partial.get(), std::string_view("/late\0", 6));
    ASSERT_TRUE(run_until([&] { return closed_by_other_side(idle.get()) && closed_by_other_side(partial.get()); }));
    // The rest arrives too late: nothing of it is handed over, while a
    // later start after it still gets through.
    send_all(partial.get(), std::string_view("arg\0", 4));
    ::shutdown(partial.get(), SHUT_WR);
    // After the dropped ones, a whole message still gets through. It is the only hand-over, with
    // folder "/b".
    auto result = later_start({"after"}, "/b");
    ASSERT_TRUE(run_until([&] { return ready(result); }));
    EXPECT_TRUE(result.get().value());
    ASSERT_EQ(handed_.size(), 1u);
    EXPECT_EQ(handed_[0].cwd, "/b");
}

TEST_F(SingleInstanceChannel, TakesMessagesUpToOneMebibyte) {
    start();
    struct Case {
        std::size_t size;
        bool taken;
    };
    // kMaxMessage bytes are taken and answered "ok". One byte more closes the connection with no
    // answer.
    for (const Case& c : {Case{SingleInstance::kMaxMessage, true}, Case{SingleInstance::kMaxMessage + 1, false}}) {
        handed_.clear();
        // A working folder that fills the message, with no arguments.
        std::string message = "/" + std::string(c.size - 2, 'm') + '\0';
        ASSERT_EQ(message.size(), c.size);
        // The peer runs on its own thread so this thread can run the loop that reads it.
        auto answer = std::async(std::launch::async, [&] {
            Socket peer = connect_to(socket_path());
            send_all(peer.get(), message);
            ::shutdown(peer.get(), SHUT_WR);
            return read_to_end(peer.get());
        });
        ASSERT_TRUE(run_until([&] { return ready(answer); })) << c.size;
        EXPECT_EQ(answer.get(), c.taken ? "ok" : "") << c.size;
        if (c.taken) {
            ASSERT_EQ(handed_.size(), 1u);
            EXPECT_EQ(handed_[0].cwd.size(), c.size - 1);
        } else {
            // The loop has read the whole of the refused one by now, so a
            // hand-over would have been made.
            EXPECT_TRUE(handed_.empty()) << c.size;
        }
    }
}

TEST_F(SingleInstanceChannel, ALaterStartRefusesAMessageOverTheLimitItself) {
    start();
    // The working folder and its NUL, then the argument and its NUL.
    const std::string cwd = "/";
    struct Case {
        std::size_t argument;
        bool handed;
    };
    // The message is "/" and its NUL, then the argument and its NUL: argument + 3 bytes.
    // kMaxMessage - 3 fills the limit exactly, and kMaxMessage - 2 is one byte over, 1048577
    // against 1048576, which hand_over refuses before sending.
    for (const Case& c : {Case{SingleInstance::kMaxMessage - 3, true}, Case{SingleInstance::kMaxMessage - 2, false}}) {
        handed_.clear();
        auto result = later_start({std::string(c.argument, 'a')}, cwd);
        ASSERT_TRUE(run_until([&] { return ready(result); }));
        auto r = result.get();
        if (c.handed) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_TRUE(r.value());
            EXPECT_TRUE(run_until([&] { return handed_.size() == 1; }));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message,
                      "the arguments and working folder take 1048577 bytes, more than the limit of 1048576");
        }
    }
}

TEST_F(SingleInstanceChannel, ALaterStartEndsWhateverTheRunningInstanceDoes) {
    // No running instance's loop here: each case stands in for one with a
    // socket of its own making.
    struct Case {
        const char* name;
        std::function<std::vector<Socket>(const std::filesystem::path&)> make;
        std::size_t message;
        std::optional<std::string> error;  // none: not reached
    };
    const std::string unanswered = "no answer within 300 ms";
    const std::vector<Case> cases = {
        {"no socket", [](const std::filesystem::path&) { return std::vector<Socket>{}; }, 10, std::nullopt},
        {"a stale socket",
         [](const std::filesystem::path& path) {
             // The returned Socket is a temporary and closes at once, leaving the socket file with
             // no listener behind it.
             listen_at(path, 1);  // closed at once, the file stays
             return std::vector<Socket>{};
         },
         10, std::nullopt},
        {"stopped: connected but never taken",
         [](const std::filesystem::path& path) {
             std::vector<Socket> held;
             held.push_back(listen_at(path, 8));
             return held;
         },
         10, unanswered},
        {"stopped, with a message larger than the socket holds",
         [](const std::filesystem::path& path) {
             std::vector<Socket> held;
             held.push_back(listen_at(path, 8));
             return held;
         },
         SingleInstance::kMaxMessage - 10, unanswered},
        {"stopped, its queue of connections full",
         [](const std::filesystem::path& path) {
             std::vector<Socket> held;
             held.push_back(listen_at(path, 0));
             auto a = address_of(path);
             // Non-blocking connects are made until one fails, which leaves the zero-backlog queue
             // full.
             for (;;) {
                 Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
                 if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
                 held.push_back(std::move(s));
             }
             return held;
         },
         10, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case starts from no socket file, since the previous case may have left one.
        std::filesystem::remove(socket_path());
        auto held = c.make(socket_path());
        std::vector<std::string> args{std::string(c.message, 'x')};
        // The 300 ms deadline is the one the expected error message names.
        auto r = SingleInstance::hand_over(id_, args, "/", 300ms);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message, *c.error) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            EXPECT_FALSE(r.value()) << c.name;
        }
    }
}

TEST_F(SingleInstanceChannel, ALaterStartSaysWhenTheRunningInstanceRefusesIt) {
    // A running instance that takes the message and answers anything but
    // the acknowledgement, or nothing.
    for (std::string reply : {"", "no", "okay"}) {
        std::filesystem::remove(socket_path());
        Socket listener = listen_at(socket_path(), 8);
        std::thread instance([&] {
            // read_to_end returns only once hand_over ends its side of the stream, so the reply is
            // sent after the whole message.
            Socket peer(::accept(listener.get(), nullptr, nullptr));
            (void)read_to_end(peer.get());
            send_all(peer.get(), reply);
        });
        auto r = SingleInstance::hand_over(id_, {"a"}, "/", 10s);
        // The thread is joined before checking, since it uses the listener and the reply by
        // reference.
        instance.join();
        ASSERT_FALSE(r) << reply;
        EXPECT_EQ(r.error().message, "it refused the message") << reply;
    }
}

TEST_F(SingleInstanceChannel, SaysWhyTheSocketCannotBeSetUp) {
    // Something that is no socket, and cannot be removed, holds its name.
    std::filesystem::create_directory(socket_path());
    auto guard = SingleInstance::acquire(id_);
    ASSERT_TRUE(guard && guard.value());
    auto listening = guard.value()->listen([](const std::vector<std::string>&, const std::string&) {});
    ASSERT_FALSE(listening);
    EXPECT_EQ(listening.error().message,
              "cannot bind " + socket_path().string() + ": Address already in use (os error 98)");
}

}  // namespace
