// One running instance per user: the first start holds an advisory lock on a
// file of a private per-user folder (the kernel drops it when the process
// ends, however it ends) and listens on a Unix socket beside it; a later
// start finds the lock taken and hands its arguments and working folder over
// that socket. The socket accepts only peers of the same user.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform::gtk {

class SingleInstance {
public:
    using Receiver = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

    // The guard when this is the first start, none when another holds it.
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier);
    // One attempt; true once the running instance has acknowledged.
    static bool hand_over(const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Accepts hand-overs on the UI thread's main loop from now on.
    void listen(Receiver receiver);

private:
    SingleInstance(int lock_fd, std::string socket_path);
    void accept_one();

    int lock_fd_;
    int listen_fd_ = -1;
    unsigned source_ = 0;
    std::string socket_path_;
    Receiver receiver_;
};

}  // namespace platform::gtk
