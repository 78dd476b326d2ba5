// The program's handlers, as the entry installs them.
#pragma once

#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/command.h"
#include "platform/window.h"

namespace tovel_desktop {

// The entry point: builds the application and runs its event loop; never
// returns. The process ends with the loop's exit code.
[[noreturn]] void run_app();

// Run once on the UI thread when the event loop is ready.
platform::Result<void> setup_app(const platform::App& app);
// Every event of every window.
void handle_window_event(const platform::Window& window, platform::WindowEvent& event);
// Every admitted call of one of the program's commands; false for other names.
bool handle_command(platform::Invocation& call);
// A later start's arguments and working folder.
void handle_second_instance(const platform::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tovel_desktop
