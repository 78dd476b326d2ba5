// Windows, each holding one webview with the same label. Requests made on
// the UI thread take effect at once; from another thread they are posted to
// the UI thread in order (the caller waits for the outcome).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/image.h"
#include "platform/result.h"
#include "url/url.h"

namespace platform {

class Window {
public:
    Window(App app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
    const App& app() const { return app_; }
    const std::string& label() const { return label_; }

private:
    App app_;
    std::string label_;
};
using Webview = Window;  // one webview per window, sharing its label

// Where a window's webview starts: an external URL, or an app page served
// from the local page origin.
struct StartPage {
    enum class Kind { External, App } kind = Kind::App;
    std::string location;  // the URL text, or the app path ("index.html")

    static StartPage external(const url::Url& u) { return {Kind::External, u.href()}; }
    static StartPage app(std::string path) { return {Kind::App, std::move(path)}; }
};

enum class NewWindowAnswer { Allow, Create, Deny };
// 0 allow, 1 deny, 2 default (the webview's own course).
enum class PermissionAnswer : std::uint8_t { Allow = 0, Deny = 1, Default = 2 };
enum class PageLoadEvent { Started, Finished };

struct WindowFeatures {
    std::optional<int> width, height, x, y;
};

struct WebviewHooks {
    std::function<bool(const url::Url&)> on_navigation;
    std::function<NewWindowAnswer(const url::Url&, const WindowFeatures&)> on_new_window;
    std::function<PermissionAnswer(const Webview&, std::uint32_t kind)> on_permission_request;
    std::function<void(const Window&, const url::Url&, PageLoadEvent)> on_page_load;
};

struct InitScript {
    std::string source;
    bool main_frame_only = true;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct WindowOptions {
    std::string label;
    StartPage start;
    std::string title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool native_drag_drop = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool center = false;
    bool focused = true;
    std::vector<InitScript> init_scripts;
    WebviewHooks hooks;
};

Result<Window> create_webview_window(const App& app, WindowOptions options);
std::optional<Window> get_webview_window(const App& app, std::string_view label);

Result<void> show_window(const Window& w);
Result<void> hide_window(const Window& w);
Result<void> unminimize_window(const Window& w);
Result<void> minimize_window(const Window& w);
Result<void> focus_window(const Window& w);
Result<void> close_window(const Window& w);  // a close request, like the system's own
Result<void> toggle_maximize_window(const Window& w);
Result<bool> is_window_maximized(const Window& w);
Result<void> start_dragging_window(const Window& w);
Result<void> set_window_decorations(const Window& w, bool decorations);
Result<void> set_window_badge_count(const Window& w, std::optional<std::int64_t> count);
Result<void> set_window_overlay_icon(const Window& w, std::optional<RgbaImage> icon);
Result<void> navigate_webview(const Webview& w, const url::Url& target);
// Answered at once when asked on the UI thread.
Result<url::Url> get_webview_url(const Webview& w);

// Window placement flags of the window-state component.
namespace state_flags {
inline constexpr std::uint32_t size = 1;
inline constexpr std::uint32_t position = 2;
inline constexpr std::uint32_t maximized = 4;
inline constexpr std::uint32_t visible = 8;
inline constexpr std::uint32_t decorations = 16;
inline constexpr std::uint32_t fullscreen = 32;
}  // namespace state_flags

Result<void> restore_window_state(const Window& w, std::uint32_t flags);

// --- Window events ----------------------------------------------------------

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

struct WindowEvent {
    WindowEventKind kind;
    bool close_prevented = false;
};

void prevent_window_close(WindowEvent& event);

}  // namespace platform
