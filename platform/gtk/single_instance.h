// One running instance per user: the first start holds an advisory lock on a
// file of a private per-user folder (the kernel drops it when the process
// ends, however it ends) and listens on a Unix socket beside it; a later
// start finds the lock taken and hands its arguments and working folder over
// that socket. The socket accepts only peers of the same user.
//
// The running instance reads every connection on the main loop without ever
// waiting on it: each connection has its own buffer and one deadline for its
// whole message, so a peer that is slow, idle or stopped costs the window
// nothing and holds up no other connection. A later start bounds each of its
// own steps the same way. This needs GLib's main loop only, not the toolkit.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform::gtk {

class SingleInstance {
public:
    using Receiver = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

    // The longest message the running instance takes.
    static constexpr std::size_t kMaxMessage = 1 << 20;
    // How long a connection may take to deliver its whole message, and how
    // long a later start waits for the running instance to take it and
    // answer. A later start writes its message at once, and a local socket
    // carries a whole one in well under a millisecond, so this leaves room
    // for a machine under heavy load; it is also the most a later start adds
    // to its tries when the running instance does not answer, which the user
    // waits through after a click on a login link.
    static constexpr std::chrono::milliseconds kMessageDeadline{2000};

    // The guard when this is the first start, none when another holds it.
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier);
    // One attempt: true once the running instance has acknowledged, false
    // when it could not be reached (another attempt may reach it), an error
    // when it was reached but refused the message or did not answer within
    // the deadline (another attempt would fare no better).
    static Result<bool> hand_over(const std::string& identifier, const std::vector<std::string>& args,
                                  const std::string& cwd, std::chrono::milliseconds deadline = kMessageDeadline);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Accepts hand-overs on the default main context from now on; an error
    // when the socket cannot be set up (nothing is then accepted).
    Result<void> listen(Receiver receiver, std::chrono::milliseconds deadline = kMessageDeadline);

    // A main-loop source, removed with its owner.
    class Source {
    public:
        Source() = default;
        explicit Source(unsigned id) : id_(id) {}
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;
        ~Source() { reset(); }
        void reset(unsigned id = 0);

    private:
        unsigned id_ = 0;
    };

private:
    struct Connection;

    SingleInstance(int lock_fd, std::string socket_path);
    void watch_listener();
    void accept_pending();
    void read_from(Connection& connection);
    void drop(Connection& connection);

    int lock_fd_;
    int listen_fd_ = -1;
    std::string socket_path_;
    Receiver receiver_;
    std::chrono::milliseconds deadline_ = kMessageDeadline;
    std::list<std::unique_ptr<Connection>> connections_;
    // Declared last: removed before the connections and descriptors go.
    Source listen_source_;
    Source pause_source_;
};

}  // namespace platform::gtk
