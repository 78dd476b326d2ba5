// The framework's application object, shared by every App handle.
#pragma once

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/access.h"
#include "platform/app.h"
#include "platform/backend.h"
#include "platform/plugins.h"
#include "core/window_state.h"

namespace platform {

class AppCore final : public BackendSink {
public:
    AppCore(Backend& backend, std::shared_ptr<StateStore> state, AppHandlers handlers, AppContext context);

    Backend& backend;
    std::shared_ptr<StateStore> state;
    AppHandlers handlers;
    AppContext context;
    std::unique_ptr<AccessAuthority> access;
    std::weak_ptr<AppCore> self;

    App handle() { return App(self.lock()); }
    std::uint64_t next_handle() { return ++handle_counter_; }

    // Component bookkeeping.
    std::map<std::string, std::string> plugin_settings;  // by registration name
    std::vector<std::string> plugin_names;               // registration order
    SecondInstanceCallback second_instance_callback;
    std::optional<WindowStateOptions> window_state;
    WindowStateStore window_store;
    // Whether the window-state component tracks the window.
    bool tracks_window_state(const std::string& label) const;
    // Takes the window's current placement into the store.
    void note_window_placement(const std::string& label);
    // What the store keeps of each tracked window besides its placement,
    // under `mutex`: its minimum content size, whether the program hid it
    // (it comes back as and where it was hidden), and, for a window not
    // restored at creation, the placement an earlier run saved for it until
    // a restore applies it. The window manager places a window anew when it
    // is first shown and tells of it as of a move, so by the time the
    // program asks for the restore the store may hold that placement instead.
    struct TrackedWindow {
        std::uint32_t min_width = 0, min_height = 0;
        bool hidden = false;
        std::optional<WindowPlacement> unrestored;
    };
    std::map<std::string, TrackedWindow> tracked;
    // Runs `f` on the record of a tracked window, under `mutex`.
    template <typename F>
    void with_tracked(const std::string& label, F&& f) {
        std::lock_guard lock(mutex);
        if (auto it = tracked.find(label); it != tracked.end()) f(it->second);
    }

    // The webview profile of every window, prepared with the first one.
    std::once_flag profile_once;
    std::optional<WebviewProfile> profile;

    // Per-window hooks, per-tray handlers and event listeners.
    std::mutex mutex;
    std::map<std::string, WebviewHooks> hooks;
    struct TrayHandlers {
        std::function<void(const App&, const std::string&)> on_menu_event;
        std::function<void(const TrayIcon&, const TrayIconEvent&)> on_tray_icon_event;
    };
    std::map<std::string, TrayHandlers> trays;
    std::map<std::string, std::vector<std::function<void(const std::string&)>>> listeners;

    // BackendSink
    bool window_close_requested(const std::string& label) override;
    void window_event(const std::string& label, WindowEventKind kind) override;
    bool navigation_requested(const std::string& label, const std::string& url) override;
    NewWindowAnswer new_window_requested(const std::string& label, const std::string& url,
                                         const WindowFeatures& features) override;
    PermissionAnswer permission_requested(const std::string& label, std::uint32_t kind) override;
    void page_load(const std::string& label, const std::string& url, PageLoadEvent event) override;
    void command_call(const std::string& label, const std::string& page_url, std::string name, CommandPayload payload,
                      CommandReply reply) override;
    void menu_event(const std::string& item_id) override;
    void tray_event(const TrayIconEvent& event) override;
    void second_instance(const std::vector<std::string>& args, const std::string& cwd) override;
    void app_event(const std::string& name, const std::string& payload) override;
    LocalPageResponse local_page_request(const std::string& method, const std::string& path) override;

private:
    WebviewHooks hooks_of(const std::string& label);
    std::atomic<std::uint64_t> handle_counter_{0};
};

// Runs `work` on the UI thread: at once when called there, otherwise posted
// and waited for. A loop that is gone gives an error.
template <typename R>
R on_ui_thread(Backend& backend, std::function<R()> work) {
    if (backend.is_ui_thread()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto result = task->get_future();
    if (!backend.post_to_ui([task] { (*task)(); })) return Error("the event loop is not running");
    try {
        return result.get();
    } catch (const std::future_error&) {
        return Error("the event loop is not running");
    }
}

}  // namespace platform
