// Operating-system services the program uses: events, tasks and threads,
// toasts, the default handler, folders, randomness and standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"
#include "platform/time.h"

namespace platform {

// Application events with named listeners. Listeners are never removed.
void listen_app_event(const App& app, std::string name, std::function<void(const std::string& payload)> handler);
void emit_app_event(const App& app, const std::string& name, const std::string& payload);

// Background work: a task on the asynchronous runtime (its handle is not
// kept), a job on the blocking pool waited for by the caller, a sleep of the
// calling thread, and a detached thread.
void spawn_async_task(const App& app, std::function<void()> task);
void run_blocking_and_wait(std::function<void()> job);
void thread_sleep(Duration duration);
void spawn_detached_thread(std::function<void()> body);

struct ToastRequestData {
    std::string app_id;
    std::string title;
    std::string body;
    std::optional<std::string> picture_path;
    std::string windows_xml;  // the toast content for the Windows shell
};
Result<void> show_toast(const App& app, const ToastRequestData& toast);

// Hands a URL (or a settings URI) to the system's default handler.
Result<void> open_with_default_handler(const App& app, const std::string& url);

// The origin from which the platform serves the program's embedded pages:
// an http URL text ending in "/", fixed for the run.
std::string local_app_origin(const App& app);

// Per-user folders joined with the application identifier.
Result<std::filesystem::path> resolve_app_config_dir(const App& app);  // roaming data
Result<std::filesystem::path> resolve_app_cache_dir(const App& app);   // local data
Result<std::filesystem::path> resolve_app_data_dir(const App& app);    // local data that is not a cache

void os_random_bytes(std::span<std::uint8_t> out);

// One write to standard error; a process without one writes nothing.
void print_to_stderr(std::string_view text);

// The arguments and working folder this process was started with.
std::vector<std::string> process_args();
std::string current_dir();

// The running program's file.
Result<std::filesystem::path> current_exe_path();
// The system's temporary folder.
Result<std::filesystem::path> temp_dir();

// Starts an installer like ShellExecuteW with the verb "open", no working
// folder and show command 5; the answer is that call's: above 32 when the
// installer was started, otherwise its error code.
int launch_installer(const std::string& file, const std::string& parameters);
// None when launch_installer would start `file`; else the code it would
// answer. Starts nothing.
std::optional<int> installer_launch_refusal(const std::string& file);
// Whether an MSI package goes to the default handler for its kind of file
// (the package as the file, the parameters that follow it on msiexec's
// command line as its parameters) rather than to msiexec.
bool msi_through_default_handler();

// The arguments a Windows program finds in `command_line` (what follows
// its own name), split by the rules of its C runtime: blanks separate
// arguments outside quotes; 2n backslashes before a quote give n and the
// quote opens or closes a quoted part, 2n+1 give n and a literal quote;
// inside a quoted part "" is a literal quote; other backslashes are kept.
std::vector<std::string> split_windows_arguments(std::string_view command_line);

// Ends the process at once with `code`, without any clean-up.
[[noreturn]] void end_process(int code);

}  // namespace platform
