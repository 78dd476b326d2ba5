// The interface a desktop backend implements. Backends are thin adapters:
// each operation maps to the toolkit and makes no decision; decisions live
// in the framework core and in the program. Only the core and the backends
// include this header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command.h"
#include "platform/http.h"
#include "platform/icon_source.h"
#include "platform/image.h"
#include "platform/local_pages.h"
#include "platform/result.h"
#include "platform/services.h"
#include "platform/time.h"
#include "platform/tray.h"
#include "platform/window.h"

namespace platform {

// What the core offers the backend: every event the platform delivers.
// Called on the UI thread.
class BackendSink {
public:
    virtual ~BackendSink() = default;
    // A close request (the system's or a page's); false keeps the window.
    virtual bool window_close_requested(const std::string& label) = 0;
    // A window maximized, minimized, made fullscreen or back also reports
    // Resized, as the system's own size messages come with such a change.
    virtual void window_event(const std::string& label, WindowEventKind kind) = 0;
    virtual bool navigation_requested(const std::string& label, const std::string& url) = 0;
    virtual NewWindowAnswer new_window_requested(const std::string& label, const std::string& url,
                                                 const WindowFeatures& features) = 0;
    virtual PermissionAnswer permission_requested(const std::string& label, std::uint32_t kind) = 0;
    virtual void page_load(const std::string& label, const std::string& url, PageLoadEvent event) = 0;
    // A page's command call, with the URL of the document that sent it.
    virtual void command_call(const std::string& label, const std::string& page_url, std::string name,
                              CommandPayload payload, CommandReply reply) = 0;
    virtual void menu_event(const std::string& item_id) = 0;
    virtual void tray_event(const TrayIconEvent& event) = 0;
    virtual void second_instance(const std::vector<std::string>& args, const std::string& cwd) = 0;
    virtual void app_event(const std::string& name, const std::string& payload) = 0;
    // A request of the local page origin, answered from the program's
    // embedded pages.
    virtual LocalPageResponse local_page_request(const std::string& method, const std::string& path) = 0;
};

// The webview's per-user profile: cookies, site storage and the HTTP cache.
// Every window of a run shares one.
struct WebviewProfile {
    std::filesystem::path data_dir;   // site storage and the cookie store
    std::filesystem::path cache_dir;  // the HTTP cache
    // The SQLite database of the cookies that outlive a run; session
    // cookies are never written to it.
    std::filesystem::path cookie_store;
};

// A window as the backend creates it: the options without the hooks (the
// core keeps those), with the start page resolved to a URL.
struct WindowSpec {
    WindowOptions options;  // hooks left empty
    std::string start_url;
    // The page API the backend injects into every top-level document of the
    // window, before the window's own initialization scripts; empty when the
    // program offers pages none.
    std::string page_api;
    std::optional<RgbaImage> icon;  // the default window icon
    // Where the webview keeps what sites store; none: nothing of it outlives
    // the run.
    std::optional<WebviewProfile> profile;
    // The application identifier, which names the program in what the
    // backend tells the desktop of its own (the notices of its downloads).
    std::string app_id;
};

// Where a window is and how it shows, in the toolkit's logical pixels: the
// outer position of the frame and the inner (content) size.
struct WindowGeometry {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool maximized = false, minimized = false, fullscreen = false, visible = false, decorated = true;
};

// What to change of a window's geometry; unset parts stay as they are.
struct GeometryChange {
    std::optional<std::pair<std::int32_t, std::int32_t>> position;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::optional<bool> maximized, fullscreen, visible, decorated;
};

enum class WindowOp { Show, Hide, Unminimize, Minimize, Focus, RequestClose, Destroy, ToggleMaximize, StartDragging };

enum class InstanceRole { Primary, Secondary };

// What the read-only window queries of pages answer.
struct WindowInfo {
    std::string title;
    bool visible = false, minimized = false, maximized = false, focused = false, decorated = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, enabled = true, always_on_top = false;
    double scale_factor = 1.0;
    std::int32_t inner_x = 0, inner_y = 0, outer_x = 0, outer_y = 0;  // physical pixels
    std::uint32_t inner_width = 0, inner_height = 0, outer_width = 0, outer_height = 0;
    std::optional<std::string> theme;  // "light" or "dark"
};

// A rectangle of the screen, in logical pixels.
struct ScreenArea {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

struct MonitorInfo {
    std::string name;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    double scale_factor = 1.0;
    // What windows may cover: the monitor without the strips that panels
    // and docks keep for themselves. None: the whole monitor.
    std::optional<ScreenArea> work_area;
};

// A backend that ends a simulated process by unwinding the stack throws
// exceptions derived from this. Code that catches everything to survive a
// faulty handler lets them pass, so that the end of the process is not
// mistaken for a fault of one call.
struct ProcessUnwinding {};

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::string name() const = 0;

    // --- Process and event loop ---
    virtual void set_sink(BackendSink* sink) = 0;
    virtual Result<void> create_event_loop() = 0;
    virtual bool is_ui_thread() const = 0;
    // Queues work for the UI thread; false when the loop is gone.
    virtual bool post_to_ui(std::function<void()> work) = 0;
    // Calls on_ready on the UI thread, then runs until quit_loop.
    virtual int run_loop(std::function<void()> on_ready) = 0;
    [[noreturn]] virtual void exit_process(int code) = 0;
    // An unrecoverable fault: the message on standard error, then an abnormal
    // end (exit code 1) without clean-up.
    [[noreturn]] virtual void fatal(std::string_view message);
    [[noreturn]] virtual void restart_process() = 0;
    virtual std::vector<std::string> args() = 0;
    virtual std::string cwd() = 0;
    // Told as each component (and first the framework's core) initializes.
    virtual void component_initialized(const std::string& name) { (void)name; }

    // --- Time, randomness, threads, standard error ---
    virtual Instant now() = 0;
    virtual void sleep(Duration duration) = 0;
    virtual void random_bytes(std::span<std::uint8_t> out) = 0;
    // Every thread the platform starts goes through here (tasks, blocking
    // jobs, detached threads); `detached` threads are never joined.
    virtual void start_thread(std::function<void()> body) = 0;
    virtual void write_stderr(std::string_view text) = 0;

    // --- Folders (without the identifier) ---
    virtual Result<std::filesystem::path> roaming_data_dir() = 0;
    virtual Result<std::filesystem::path> local_data_dir() = 0;
    // Local data that is kept, not a cache. A system with one local folder for
    // both (as Windows has) answers that one.
    virtual Result<std::filesystem::path> kept_data_dir() { return local_data_dir(); }

    // --- Single instance ---
    virtual Result<InstanceRole> acquire_single_instance(const std::string& identifier) = 0;
    // One attempt to hand a later start's arguments to the running instance:
    // true once it has taken them, false when it could not be reached (a
    // later attempt may reach it), an error when it was reached and the
    // hand-over failed (no attempt would fare better).
    virtual Result<bool> hand_over_to_primary(const std::string& identifier, const std::vector<std::string>& args,
                                              const std::string& cwd) = 0;

    // --- Configuration sources ---
    // The http origin of the message-bridge endpoint, for the pages' policy.
    virtual std::string bridge_origin() = 0;
    // The program's icon resource; none when the backend has no icon.
    virtual IconSource* icon_source() { return nullptr; }
    // The JavaScript expression of the page API's transport: a function that
    // takes one call {cmd, json, bytes: [[key, base64]…], raw: base64|null}
    // and returns a promise of {ok, json}. Empty: the backend has no bridge.
    virtual std::string page_api_transport() { return {}; }

    // --- Windows and webviews (label = window label = webview label) ---
    virtual std::string local_app_origin() = 0;  // "http://host[:port]/"
    virtual Result<void> create_window(const WindowSpec& spec) = 0;
    virtual bool window_exists(const std::string& label) = 0;
    virtual Result<void> window_op(const std::string& label, WindowOp op) = 0;
    virtual Result<bool> window_is_maximized(const std::string& label) = 0;
    virtual Result<WindowInfo> window_info(const std::string& label) {
        (void)label;
        return Error("window queries are not supported by this backend");
    }
    virtual std::vector<std::string> window_labels() { return {}; }
    // Connected monitors, the primary one first; the one holding a window.
    virtual std::vector<MonitorInfo> monitors() { return {}; }
    virtual std::optional<MonitorInfo> monitor_of(const std::string& label) {
        (void)label;
        return std::nullopt;
    }
    virtual std::optional<std::pair<double, double>> cursor_position() { return std::nullopt; }
    virtual Result<void> set_window_decorations(const std::string& label, bool on) = 0;
    virtual Result<void> set_window_badge_count(const std::string& label, std::optional<std::int64_t> count) = 0;
    virtual Result<void> set_window_overlay_icon(const std::string& label, const std::optional<RgbaImage>& icon) = 0;
    virtual Result<WindowGeometry> window_geometry(const std::string& label) = 0;
    virtual Result<void> apply_window_geometry(const std::string& label, const GeometryChange& change) = 0;
    virtual Result<void> navigate(const std::string& label, const std::string& url) = 0;
    virtual Result<std::string> current_url(const std::string& label) = 0;

    // --- Menus and tray ---
    virtual Result<void> create_menu_item(std::uint64_t handle, const std::string& id, const std::string& text,
                                          bool enabled) = 0;
    virtual Result<void> create_menu_separator(std::uint64_t handle) = 0;
    virtual Result<void> create_menu(std::uint64_t handle, const std::vector<std::uint64_t>& items) = 0;
    virtual Result<void> set_menu_item_enabled(std::uint64_t handle, bool enabled) = 0;
    virtual Result<void> set_menu_item_text(std::uint64_t handle, const std::string& text) = 0;
    virtual Result<void> create_tray_icon(const std::string& id, const std::optional<std::string>& tooltip,
                                          const std::optional<RgbaImage>& icon, std::optional<std::uint64_t> menu,
                                          bool menu_on_left_click) = 0;
    virtual bool tray_icon_exists(const std::string& id) = 0;
    virtual Result<void> set_tray_tooltip(const std::string& id, const std::string& tooltip) = 0;
    virtual void remove_tray_icons() = 0;

    // --- Toasts and the default handler ---
    virtual Result<void> show_toast(const ToastRequestData& toast) = 0;
    virtual Result<void> open_with_default_handler(const std::string& url) = 0;

    // --- Blocking pool, network, files and processes of the updater ---
    // The operations below have working defaults, so a backend overrides
    // only what its system does differently.
    // Runs `job` on a new pool thread (through start_thread) and returns once
    // it has ended.
    virtual void run_blocking(std::function<void()> job);
    // One HTTPS GET; the default is the platform's own client
    // (platform_http_get).
    virtual Result<void> http_get(const HttpRequest& request, HttpReceiver& receiver);
    // The running program's file; the default reads /proc/self/exe.
    virtual Result<std::filesystem::path> current_exe();
    // The system's temporary folder; the default is the C++ library's answer
    // (TMPDIR, else /tmp).
    virtual Result<std::filesystem::path> temp_dir();
    // Starts an installer the way ShellExecuteW does with the verb "open",
    // no working folder and show command 5 (SW_SHOW), and answers as it
    // does: above 32 when the installer was started, otherwise the error
    // code (0 out of resources, 2 file not found, 31 no application
    // associated, …). `file` is the installer or the program that runs it;
    // `parameters` its command line. A desktop without such a call hands
    // the file and the parameters to the default handler for the file and
    // answers 31 when there is none. The default starts nothing and answers
    // 31.
    virtual int launch_installer(const std::string& file, const std::string& parameters);
    // Whether launch_installer would start `file`, found by the same lookup
    // the launch makes but starting nothing: none when something will, else
    // the code the launch would answer. Asked before the program cleans up
    // for its exit, so that a file nothing here can start leaves it as it
    // was. The default answers as its launch does: 31.
    virtual std::optional<int> installer_launch_refusal(const std::string& file);
    // How an MSI package is started: through msiexec, named as `file` with
    // the package among its parameters, as Windows does; or, on a desktop
    // that has no msiexec of its own, as the package itself handed to the
    // default handler for its kind of file, with the parameters that follow
    // the package on msiexec's command line. The default is msiexec's.
    enum class PackageLaunch { Msiexec, DefaultHandler };
    virtual PackageLaunch package_launch() { return PackageLaunch::Msiexec; }
};

// The process-wide backend. A program installs one before it builds its
// application; tests install the simulator.
void install_backend(std::unique_ptr<Backend> backend);
// Installs the desktop backend this executable was linked with.
void install_default_backend();
Backend& backend();
bool has_backend();

}  // namespace platform
