// The platform components a program registers on the builder.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/app.h"

namespace platform {

// Single-instance guard: a later start hands its arguments and working folder
// to the running instance (the callback runs there, on the UI thread) and
// ends with exit code 0 while it is being built.
using SecondInstanceCallback =
    std::function<void(const App&, const std::vector<std::string>& args, const std::string& cwd)>;
Plugin single_instance_plugin(SecondInstanceCallback callback);

// Deep-link receiver: URLs of the configured schemes arrive as the event
// "deep-link://new-url" with a JSON array of URL texts.
Plugin deep_link_plugin();

struct WindowStateOptions {
    std::uint32_t state_flags = 63;            // everything
    std::set<std::string> denylist;            // neither tracked nor restored
    std::set<std::string> skip_initial_state;  // tracked, not restored at creation
    std::string filename = ".window-state.json";
};
Plugin window_state_plugin(WindowStateOptions options);
// The options the window-state component was initialized with, if registered.
const WindowStateOptions* window_state_options(const App& app);

Plugin notification_plugin();
Plugin updater_plugin();
Plugin process_plugin();
Plugin opener_plugin();

}  // namespace platform
