/*
 * Connects the platform's free service functions to a Backend. Some calls use the process-wide
 * backend slot, and others use the backend held by the App's core. App-event listeners are kept in
 * the core under its mutex. The code also derives monotonic elapsed time and per-app folders, and
 * gives Backend default behaviour for blocking runs, paths and installers. It also splits
 * Windows-style command lines.
 */
#include "platform/services.h"

#include <cstdlib>
#include <future>
#include <mutex>

#include "core/app_core.h"
#include "platform/backend.h"
#include "platform/fs.h"

namespace platform {

namespace {
// A function-local static exists on first use whatever the static-initialization order;
// install_backend's assignment destroys any backend installed before.
std::unique_ptr<Backend>& backend_slot() {
    static std::unique_ptr<Backend> slot;
    return slot;
}
}  // namespace

void install_backend(std::unique_ptr<Backend> b) { backend_slot() = std::move(b); }
bool has_backend() { return backend_slot() != nullptr; }
// Calls fatal when the slot is empty.
Backend& backend() {
    if (!backend_slot()) fatal("no desktop backend is installed");
    return *backend_slot();
}

// --- Events ------------------------------------------------------------------

void listen_app_event(const App& app, std::string name, std::function<void(const std::string&)> handler) {
    AppCore& core = app.core();
    // Registration happens under the core's mutex; handlers for one name are appended, so a name
    // can have several, and the same handler can be added twice.
    std::lock_guard lock(core.mutex);
    core.listeners[std::move(name)].push_back(std::move(handler));
}

void emit_app_event(const App& app, const std::string& name, const std::string& payload) {
    app.core().app_event(name, payload);
}

// --- Tasks and threads -------------------------------------------------------

void spawn_async_task(const App& app, std::function<void()> task) { app.core().backend.start_thread(std::move(task)); }

void run_blocking_and_wait(std::function<void()> job) { backend().run_blocking(std::move(job)); }

// Runs the job on a new backend thread and blocks the caller until the thread sets the shared
// promise after the job returns.
void Backend::run_blocking(std::function<void()> job) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    start_thread([job = std::move(job), done] {
        job();
        done->set_value();
    });
    // A job that could not be joined counts as done.
    try {
        finished.get();
    } catch (const std::future_error&) {
    }
}

void thread_sleep(Duration duration) { backend().sleep(duration); }

void spawn_detached_thread(std::function<void()> body) { backend().start_thread(std::move(body)); }

// --- Time --------------------------------------------------------------------

Instant monotonic_now() { return backend().now(); }

Duration monotonic_elapsed(Instant earlier) {
    Instant now = monotonic_now();
    // Gives zero when the clock has not moved past earlier; both instants are converted to
    // nanoseconds before subtracting, so {1 s, 900 ns} to {2 s, 100 ns} gives 999,999,200 ns.
    if (now <= earlier) return {};
    std::uint64_t a = earlier.secs * 1'000'000'000u + earlier.nanos;
    std::uint64_t b = now.secs * 1'000'000'000u + now.nanos;
    return Duration::from_nanos(b - a);
}

// --- Toasts, opener, folders, randomness, standard error ---------------------

Result<void> show_toast(const App& app, const ToastRequestData& toast) { return app.core().backend.show_toast(toast); }

Result<void> open_with_default_handler(const App& app, const std::string& url) {
    return app.core().backend.open_with_default_handler(url);
}

std::string local_app_origin(const App& app) { return app.core().backend.local_app_origin(); }

namespace {

// A per-user folder of the system joined with the application identifier.
Result<std::filesystem::path> app_folder(const App& app, Result<std::filesystem::path> base) {
    // A folder error from the backend is passed on unchanged.
    if (!base) return base.take_error();
    return *base / app.config().identifier;
}

}  // namespace

// Configuration goes under the roaming base, the cache under the local one and data under the kept
// one, each as base/identifier.
Result<std::filesystem::path> resolve_app_config_dir(const App& app) {
    return app_folder(app, app.core().backend.roaming_data_dir());
}

Result<std::filesystem::path> resolve_app_cache_dir(const App& app) {
    return app_folder(app, app.core().backend.local_data_dir());
}

Result<std::filesystem::path> resolve_app_data_dir(const App& app) {
    return app_folder(app, app.core().backend.kept_data_dir());
}

void os_random_bytes(std::span<std::uint8_t> out) { backend().random_bytes(out); }

void print_to_stderr(std::string_view text) { backend().write_stderr(text); }

std::vector<std::string> process_args() { return backend().args(); }
std::string current_dir() { return backend().cwd(); }

// --- The updater's files and processes ----------------------------------------

Result<std::filesystem::path> current_exe_path() { return backend().current_exe(); }
Result<std::filesystem::path> temp_dir() { return backend().temp_dir(); }

int launch_installer(const std::string& file, const std::string& parameters) {
    return backend().launch_installer(file, parameters);
}

std::optional<int> installer_launch_refusal(const std::string& file) {
    return backend().installer_launch_refusal(file);
}

// True only when the backend's package launch mode is DefaultHandler.
bool msi_through_default_handler() { return backend().package_launch() == Backend::PackageLaunch::DefaultHandler; }

void end_process(int code) {
    // If the backend's exit returned, std::_Exit would end the process without running atexit
    // handlers or static destructors.
    backend().exit_process(code);
    std::_Exit(code);  // a backend's exit never comes back
}

Result<std::filesystem::path> Backend::current_exe() {
    std::error_code ec;
    // /proc/self/exe links to the running executable on Linux; a failure becomes the system's text
    // for its error code.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error(os_error_text(ec.value()));
    return path;
}

Result<std::filesystem::path> Backend::temp_dir() {
    std::error_code ec;
    auto path = std::filesystem::temp_directory_path(ec);
    if (ec) return Error(os_error_text(ec.value()));
    return path;
}

// Splits a command line by the Windows rules: spaces and tabs outside quotes separate arguments,
// and a '"' turns quoting on or off.
std::vector<std::string> split_windows_arguments(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (true) {
        while (i < line.size() && blank(line[i])) ++i;
        // Trailing blanks end the list without adding an empty argument.
        if (i == line.size()) return out;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !blank(line[i]))) {
            if (line[i] == '\\') {
                std::size_t n = 0;
                while (i < line.size() && line[i] == '\\') ++n, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
            } else if (line[i] == '"') {
                // Inside quotes a doubled quote adds one '"' and quoting stays on.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        // A quoted empty argument such as "" is kept as an empty string.
        out.push_back(std::move(arg));
    }
}

// By default no installer is started, and every call returns the same code.
int Backend::launch_installer(const std::string& file, const std::string& parameters) {
    (void)file;
    (void)parameters;
    return 31;  // SE_ERR_NOASSOC: nothing here can start it
}

// Returns the same code as launch_installer, for every file.
std::optional<int> Backend::installer_launch_refusal(const std::string& file) {
    (void)file;
    return 31;
}

}  // namespace platform
