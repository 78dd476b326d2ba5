// The simulator backend: deterministic and in memory. It records every
// window, webview, tray, menu, toast, opener and shell call in order, lets a
// test inject every event the real platform delivers, keeps the UI-thread
// rule, and runs on virtual time that only the test moves forward.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"

namespace platform::sim {

// Thrown where the simulated process ends, so that the test gets control
// back instead of losing its own process.
struct ProcessExit : ProcessUnwinding {
    explicit ProcessExit(int exit_code) : code(exit_code) {}
    int code;
};
// Thrown into sleeping simulator threads when the harness shuts down.
struct Shutdown : ProcessUnwinding {};

struct Record {
    std::string op;
    std::string target;  // window label, tray id, menu item id, …
    std::string detail;
    std::string line() const;  // "op target detail", blanks trimmed
};

struct Config {
    std::vector<std::string> args{"tovel-desktop"};
    std::string cwd = "/home/user";
    // None: the folder cannot be resolved.
    std::optional<std::filesystem::path> roaming_data_dir;
    std::optional<std::filesystem::path> local_data_dir;
    // None: kept data shares the local folder, as on Windows.
    std::optional<std::filesystem::path> kept_data_dir;
    bool fail_event_loop = false;
    bool other_instance_running = false;
    bool other_instance_reachable = true;
    std::string local_origin = "http://tovel.localhost/";
    std::string bridge_origin = "http://ipc.tovel.localhost";
    // Backend operations that fail with the given text, keyed "op" or
    // "op:target" (e.g. "create_window:updater", "open_with_default_handler").
    std::map<std::string, std::string> failures;
    std::uint64_t random_seed = 0x746f76656c;
    std::vector<MonitorInfo> monitors{{"Simulated 1", 0, 0, 1920, 1080, 1.0, std::nullopt}};
    // The program's icon resource as the system would give it; none: no icon.
    std::optional<RgbaImage> program_icon;
    // None: the program's file, or the temporary folder, cannot be found.
    std::optional<std::filesystem::path> exe_path = "/opt/tovel/tovel-desktop";
    std::optional<std::filesystem::path> temp_dir;
    // What the simulated shell answers when an installer is launched (above
    // 32: started).
    int installer_launch_result = 42;
    // Replaces the stall limit of every HTTP request (none: the requests'
    // own, 60 seconds), so that a stalled transfer ends within a test.
    std::optional<Duration> http_stall_limit;
    // What the simulated desktop answers when asked, before the launch,
    // whether anything will start an installer: none, as on Windows, where
    // the shell starts every one; else the code the launch would give.
    std::optional<int> installer_launch_refusal;
    // MSI packages go to the default handler for their kind of file, as on a
    // desktop without msiexec, instead of through msiexec.
    bool msi_through_default_handler = false;
    // A window manager that maximizes a window, makes it fullscreen or takes
    // either back, when the program asks, only once the test says it does
    // (user_changes_window_state); the window keeps its states until then.
    bool window_manager_defers_states = false;
};

struct WindowState {
    WindowSpec spec;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool decorations = true;
    std::string url;
    std::optional<std::int64_t> badge_count;
    std::optional<RgbaImage> overlay;
    // Placement, in logical pixels: created at the origin with its inner size.
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool fullscreen = false;
};

struct MenuItemState {
    std::string id;
    std::string text;
    bool enabled = true;
    bool separator = false;
};

struct TrayState {
    std::optional<std::string> tooltip;
    std::optional<RgbaImage> icon;
    std::optional<std::uint64_t> menu;
    bool menu_on_left_click = true;
};

struct CallAnswer {
    bool ok;
    std::string json;
};

class SimBackend final : public Backend {
public:
    explicit SimBackend(Config config);
    ~SimBackend() override;

    // --- What the test reads ---
    std::vector<Record> records() const;
    std::vector<std::string> lines(std::string_view op = {}) const;  // records as text, optionally one op
    std::optional<WindowState> window(const std::string& label) const;
    std::optional<TrayState> tray(const std::string& id) const;
    std::optional<MenuItemState> menu_item(std::uint64_t handle) const;
    std::vector<MenuItemState> menu(std::uint64_t handle) const;
    std::vector<ToastRequestData> toasts() const;
    std::vector<std::string> opened_urls() const;
    std::string stderr_text() const;
    std::vector<std::string> components() const;  // in initialization order
    std::optional<int> exit_code() const;
    bool restarted() const;
    Instant virtual_now() const;
    Config& config() { return config_; }

    // --- Events the test injects (call them on the UI thread) ---
    bool request_close(const std::string& label);  // true when the window closed
    bool user_navigation(const std::string& label, const std::string& url);
    NewWindowAnswer new_window(const std::string& label, const std::string& url);
    PermissionAnswer permission(const std::string& label, std::uint32_t kind);
    void page_load(const std::string& label, const std::string& url, PageLoadEvent event);
    CallAnswer call(const std::string& label, const std::string& page_url, const std::string& name,
                    CommandPayload payload = {});
    void menu_event(const std::string& id);
    void tray_event(const TrayIconEvent& event);
    void second_start(const std::vector<std::string>& args, const std::string& cwd);
    void app_event(const std::string& name, const std::string& payload);
    // A webview's request for `url` on the local page origin, answered as
    // the program serves it. A URL elsewhere is a fault of the test.
    LocalPageResponse fetch_local_page(const std::string& url, const std::string& method = "GET");
    // The user moves or resizes a window; the window reports it as the
    // toolkit would.
    void user_places_window(const std::string& label, std::int32_t x, std::int32_t y, std::uint32_t width,
                            std::uint32_t height);
    // The user (or the system) maximizes, minimizes or fullscreens a window
    // or takes it back: the placement stays, and the window reports a
    // resize as the toolkit does.
    void user_changes_window_state(const std::string& label, bool maximized, bool minimized, bool fullscreen);

    // --- Harness plumbing ---
    void settle(std::chrono::milliseconds limit);
    void advance(Duration d, std::chrono::milliseconds limit);
    void shutdown();
    bool loop_started() const;

    // --- Backend ---
    std::string name() const override { return "simulator"; }
    void set_sink(BackendSink* sink) override;
    Result<void> create_event_loop() override;
    bool is_ui_thread() const override;
    bool post_to_ui(std::function<void()> work) override;
    int run_loop(std::function<void()> on_ready) override;
    [[noreturn]] void exit_process(int code) override;
    [[noreturn]] void restart_process() override;
    // The simulated process ends with exit code 1 and the message on its
    // standard error (stderr_text()).
    [[noreturn]] void fatal(std::string_view message) override;
    std::vector<std::string> args() override { return config_.args; }
    std::string cwd() override { return config_.cwd; }
    void component_initialized(const std::string& name) override;
    Instant now() override;
    void sleep(Duration duration) override;
    void random_bytes(std::span<std::uint8_t> out) override;
    void start_thread(std::function<void()> body) override;
    void write_stderr(std::string_view text) override;
    Result<std::filesystem::path> roaming_data_dir() override;
    Result<std::filesystem::path> local_data_dir() override;
    Result<std::filesystem::path> kept_data_dir() override;
    Result<InstanceRole> acquire_single_instance(const std::string& identifier) override;
    Result<bool> hand_over_to_primary(const std::string& identifier, const std::vector<std::string>& args,
                                      const std::string& cwd) override;
    std::string bridge_origin() override { return config_.bridge_origin; }
    IconSource* icon_source() override;
    std::string local_app_origin() override { return config_.local_origin; }
    Result<void> create_window(const WindowSpec& spec) override;
    bool window_exists(const std::string& label) override;
    Result<void> window_op(const std::string& label, WindowOp op) override;
    Result<bool> window_is_maximized(const std::string& label) override;
    Result<WindowInfo> window_info(const std::string& label) override;
    std::vector<std::string> window_labels() override;
    std::vector<MonitorInfo> monitors() override { return config_.monitors; }
    std::optional<MonitorInfo> monitor_of(const std::string& label) override;
    Result<void> set_window_decorations(const std::string& label, bool on) override;
    Result<void> set_window_badge_count(const std::string& label, std::optional<std::int64_t> count) override;
    Result<void> set_window_overlay_icon(const std::string& label, const std::optional<RgbaImage>& icon) override;
    Result<WindowGeometry> window_geometry(const std::string& label) override;
    Result<void> apply_window_geometry(const std::string& label, const GeometryChange& change) override;
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<std::string> current_url(const std::string& label) override;
    Result<void> create_menu_item(std::uint64_t handle, const std::string& id, const std::string& text,
                                  bool enabled) override;
    Result<void> create_menu_separator(std::uint64_t handle) override;
    Result<void> create_menu(std::uint64_t handle, const std::vector<std::uint64_t>& items) override;
    Result<void> set_menu_item_enabled(std::uint64_t handle, bool enabled) override;
    Result<void> set_menu_item_text(std::uint64_t handle, const std::string& text) override;
    Result<void> create_tray_icon(const std::string& id, const std::optional<std::string>& tooltip,
                                  const std::optional<RgbaImage>& icon, std::optional<std::uint64_t> menu,
                                  bool menu_on_left_click) override;
    bool tray_icon_exists(const std::string& id) override;
    Result<void> set_tray_tooltip(const std::string& id, const std::string& tooltip) override;
    void remove_tray_icons() override;
    Result<void> show_toast(const ToastRequestData& toast) override;
    Result<void> open_with_default_handler(const std::string& url) override;
    // The caller counts as idle while it waits, so the harness settles
    // while a pool thread sleeps on virtual time.
    void run_blocking(std::function<void()> job) override;
    // The simulated network reaches the local machine only: requests to
    // 127.0.0.1, [::1] and localhost go out through the platform's real
    // client; any other host never answers, so such a request ends after
    // its time limit on virtual time, or waits for ever without one.
    Result<void> http_get(const HttpRequest& request, HttpReceiver& receiver) override;
    Result<std::filesystem::path> current_exe() override;
    Result<std::filesystem::path> temp_dir() override;
    int launch_installer(const std::string& file, const std::string& parameters) override;
    std::optional<int> installer_launch_refusal(const std::string& file) override;
    PackageLaunch package_launch() override {
        return config_.msi_through_default_handler ? PackageLaunch::DefaultHandler : PackageLaunch::Msiexec;
    }

private:
    class ProgramIcons;
    void record(std::string op, std::string target, std::string detail = {});
    std::optional<std::string> failure(const std::string& op, const std::string& target) const;
    bool idle_locked() const;
    void end_process_locked(int code);
    void destroy_window(const std::string& label);

    Config config_;
    BackendSink* sink_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Scheduling: threads the simulator runs, and how many of them can make
    // progress right now.
    std::vector<std::thread> threads_;
    int active_ = 0;
    std::multiset<std::uint64_t> sleepers_;  // wake-up times, virtual nanoseconds
    std::uint64_t now_ns_ = 1000ull * 1'000'000'000ull;
    bool shutting_down_ = false;
    std::deque<std::function<void()>> queue_;
    std::thread::id ui_thread_;
    bool loop_created_ = false;
    bool loop_started_ = false;
    bool loop_ended_ = false;
    std::optional<int> exit_code_;
    bool restarted_ = false;
    std::uint64_t random_state_;

    // Recorded platform state.
    std::vector<Record> records_;
    std::vector<std::string> components_;
    std::map<std::string, WindowState> windows_;
    std::vector<std::string> window_order_;
    std::map<std::uint64_t, MenuItemState> items_;
    std::map<std::uint64_t, std::vector<std::uint64_t>> menus_;
    std::map<std::string, TrayState> trays_;
    std::vector<ToastRequestData> toasts_;
    std::vector<std::string> opened_;
    std::string stderr_;
    bool instance_acquired_ = false;
    std::unique_ptr<IconSource> icons_;
};

// Owns a simulator installed as the process's backend for one test.
class Harness {
public:
    explicit Harness(Config config = {});
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    SimBackend& sim() { return *sim_; }
    // Runs `entry` (normally the program's entry) on the simulated main thread.
    void start(std::function<void()> entry);
    // Waits until every simulated thread is idle (sleeping on virtual time
    // or waiting for work), with nothing queued for the UI thread.
    void settle();
    // Moves virtual time forward, waking sleepers in order and settling
    // after each wake-up.
    void advance(Duration d);
    // Runs `work` on the UI thread and returns its result. A simulated
    // process end inside it is reported by exit_code().
    template <typename F>
    auto ui(F&& work) -> decltype(work());
    std::optional<int> exit_code() const { return sim_->exit_code(); }

private:
    SimBackend* sim_;
    std::chrono::milliseconds limit_{20000};
};

template <typename F>
auto Harness::ui(F&& work) -> decltype(work()) {
    using R = decltype(work());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto result = task->get_future();
    if (!sim_->post_to_ui([task] { (*task)(); })) throw std::runtime_error("the simulated event loop has ended");
    if (result.wait_for(limit_) != std::future_status::ready)
        throw std::runtime_error("the simulated UI thread did not run the work in time");
    try {
        return result.get();
    } catch (const ProcessExit&) {
        if constexpr (!std::is_void_v<R>) return R{};
    }
}

}  // namespace platform::sim
