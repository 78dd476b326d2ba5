// The updater's flows: the check against the current server, staging a
// verified build for "Restart to update", the six-hourly and the manual
// check, installing the staged build, and the start-up update behind the
// launch window.
#pragma once

#include <string>
#include <variant>

#include "platform/app.h"
#include "platform/time.h"
#include "updater_component.h"

namespace tovel_desktop::updater {

inline constexpr const char* kEndpointPath = "/downloads/desktop/latest.json";
inline constexpr platform::Duration kStartupManifestLimit = platform::Duration::seconds(8);
inline constexpr platform::Duration kCheckInterval = platform::Duration::seconds(21'600);

// The checker for the current server: none without a server, else the
// checker or the text of why it cannot be built. Only the start-up check
// limits its manifest request (to 8 seconds).
struct NoServer {};
std::variant<NoServer, UpdateChecker, std::string> updater_for_server(const platform::App& app, bool startup);

// Checks the current server and stages a newer, verified build. With
// `announce`, an up-to-date answer is shown as a notification. Errors come
// back as their texts.
platform::Result<void> check_and_stage_update(const platform::App& app, bool announce);

// The background check: every six hours, the first one six hours after
// start; never returns.
[[noreturn]] void run_update_loop(const platform::App& app);
// The tray's "Check for updates…".
void check_updates_now(const platform::App& app);
// Sleeps on the blocking pool; never fails.
void sleep_for(platform::Duration duration);
// Enables the tray's restart entry as "Restart to update".
void mark_update_ready(const platform::App& app);
// Installs the staged update, if any; with nothing staged it returns at once.
// A started installer ends the process.
void restart_to_update(const platform::App& app);

// The start-up task: check, and install a newer build at once; otherwise
// reveal the main window once its page has loaded (8 seconds at most) and
// close the launch window.
void run_startup_update(const platform::App& app);

}  // namespace tovel_desktop::updater
