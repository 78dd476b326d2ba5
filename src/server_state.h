// The current server, shared by the UI thread and the update tasks.
#pragma once

#include <optional>

#include "platform/guarded.h"
#include "url/url.h"

namespace tovel_desktop::server {

// The current server's origin (path "/", no query or fragment), or none
// while no server is chosen. Readers get copies, so a later change never
// shows under them.
class ServerState {
public:
    std::optional<platform::url::Url> get() const { return value_.copy(); }
    void set(std::optional<platform::url::Url> value) { value_.replace(std::move(value)); }

private:
    platform::Guarded<std::optional<platform::url::Url>> value_;
};

}  // namespace tovel_desktop::server
