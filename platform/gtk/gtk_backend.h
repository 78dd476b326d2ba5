// The Linux desktop backend: GTK 3 windows with one WebKitGTK webview each,
// an in-process libsoup server for the local pages, a GtkStatusIcon tray,
// libnotify toasts, GIO's default handlers and a lock-and-socket single
// instance guard. Each operation maps onto the toolkit and decides nothing:
// every event goes to the BackendSink, which holds the decisions.
#pragma once

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk/gobject_ptr.h"
#include "platform/backend.h"

namespace platform::gtk {

class GtkBackend;
class ProgramIcons;

// User scripts are boxed, not objects.
struct UserScriptUnref {
    void operator()(WebKitUserScript* s) const {
        if (s) webkit_user_script_unref(s);
    }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;
class SingleInstance;

// A navigation of the top document that its own script saw start: a link
// followed or a form submitted, by the URL it resolved to.
struct ExpectedNavigation {
    std::uint64_t id = 0;
    bool form = false;
    std::string url;
};

// One client window and its webview.
struct WindowEntry {
    GtkBackend* backend = nullptr;
    std::string label;
    GObjectPtr<GtkWidget> window;
    GObjectPtr<WebKitUserContentManager> content;
    WebKitWebView* view = nullptr;  // owned by the window
    WindowOptions options;
    std::optional<RgbaImage> icon;
    // The state the window manager reported last.
    GdkWindowState state = GdkWindowState(0);
    std::int32_t x = 0, y = 0, width = 0, height = 0;  // last configure
    // The URL of the document the view shows, as opposed to the provisional
    // URL of a navigation that has not committed yet.
    std::string committed_url;
    bool provisional = false;
    // Until WebKit asks about it, or the document that expected it goes.
    std::optional<ExpectedNavigation> expected_navigation;
    // The response check asks the hook once per top-level navigation.
    bool navigation_asked = false;
    bool navigation_refused = false;
    // The press a page's startDragging continues.
    guint press_button = 0;
    gint press_x = 0, press_y = 0;
    guint32 press_time = 0;
};

struct MenuEntry {
    std::string id;  // empty for a separator
    GObjectPtr<GtkWidget> widget;
};

struct TrayEntry {
    GObjectPtr<GtkStatusIcon> icon;
    GObjectPtr<GtkWidget> menu;  // may be empty
    bool menu_on_left_click = true;
};

class GtkBackend final : public Backend {
public:
    GtkBackend();
    ~GtkBackend() override;

    std::string name() const override { return "gtk"; }

    // Process and event loop
    void set_sink(BackendSink* sink) override { sink_ = sink; }
    Result<void> create_event_loop() override;
    bool is_ui_thread() const override;
    bool post_to_ui(std::function<void()> work) override;
    int run_loop(std::function<void()> on_ready) override;
    [[noreturn]] void exit_process(int code) override;
    [[noreturn]] void restart_process() override;
    std::vector<std::string> args() override { return args_; }
    std::string cwd() override;

    // Time, randomness, threads, standard error
    Instant now() override;
    void sleep(Duration duration) override;
    void random_bytes(std::span<std::uint8_t> out) override;
    void start_thread(std::function<void()> body) override;
    void write_stderr(std::string_view text) override;

    // Folders
    Result<std::filesystem::path> roaming_data_dir() override;
    Result<std::filesystem::path> local_data_dir() override;
    Result<std::filesystem::path> kept_data_dir() override;

    // Single instance
    Result<InstanceRole> acquire_single_instance(const std::string& identifier) override;
    Result<bool> hand_over_to_primary(const std::string& identifier, const std::vector<std::string>& args,
                                      const std::string& cwd) override;

    // Configuration sources
    std::string bridge_origin() override;
    IconSource* icon_source() override;
    std::string page_api_transport() override;

    // Windows and webviews
    std::string local_app_origin() override;
    Result<void> create_window(const WindowSpec& spec) override;
    bool window_exists(const std::string& label) override;
    Result<void> window_op(const std::string& label, WindowOp op) override;
    Result<bool> window_is_maximized(const std::string& label) override;
    Result<WindowInfo> window_info(const std::string& label) override;
    std::vector<std::string> window_labels() override;
    std::vector<MonitorInfo> monitors() override;
    std::optional<MonitorInfo> monitor_of(const std::string& label) override;
    std::optional<std::pair<double, double>> cursor_position() override;
    Result<void> set_window_decorations(const std::string& label, bool on) override;
    Result<void> set_window_badge_count(const std::string& label, std::optional<std::int64_t> count) override;
    Result<void> set_window_overlay_icon(const std::string& label, const std::optional<RgbaImage>& icon) override;
    Result<WindowGeometry> window_geometry(const std::string& label) override;
    Result<void> apply_window_geometry(const std::string& label, const GeometryChange& change) override;
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<std::string> current_url(const std::string& label) override;

    // Menus and tray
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

    // Toasts and the default handler
    Result<void> show_toast(const ToastRequestData& toast) override;
    Result<void> open_with_default_handler(const std::string& url) override;
    int launch_installer(const std::string& file, const std::string& parameters) override;
    std::optional<int> installer_launch_refusal(const std::string& file) override;
    // No msiexec here: a package goes to the handler for its kind of file.
    PackageLaunch package_launch() override { return PackageLaunch::DefaultHandler; }

    // --- Toolkit callbacks (UI thread) ---
    BackendSink* sink() const { return sink_; }
    // The application identifier, as the windows' specs give it.
    const std::string& app_id() const { return app_id_; }
    WindowEntry* entry(const std::string& label);
    void window_destroyed(const std::string& label);
    void tray_mouse_event(const std::string& id, GdkEventButton* event);
    void menu_activated(std::uint64_t handle);

private:
    void drain_ui_queue();
    static gboolean drain_ui_queue_cb(gpointer self);
    WebKitWebContext* web_context(const std::optional<WebviewProfile>& profile);
    void ensure_local_server();

    BackendSink* sink_ = nullptr;
    std::vector<std::string> args_;
    std::string app_id_;

    // Event loop
    mutable std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    bool drain_scheduled_ = false;
    bool loop_created_ = false;
    bool loop_ended_ = false;
    std::thread::id ui_thread_;

    // Local page server, bound once on first use
    std::once_flag server_once_;
    GObjectPtr<SoupServer> server_;
    std::string local_origin_;

    GObjectPtr<WebKitWebContext> context_;
    std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
    std::vector<std::string> window_order_;
    std::map<std::uint64_t, MenuEntry> items_;
    std::map<std::uint64_t, GObjectPtr<GtkWidget>> menus_;
    std::map<std::string, TrayEntry> trays_;

    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<ProgramIcons> icons_;
    std::mutex toast_mutex_;
};

// RGBA image to a pixbuf of its own pixels.
GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image);

}  // namespace platform::gtk
