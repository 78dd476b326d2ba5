#include "main_window.h"
#include "platform/services.h"
#include "program.h"
#include "server.h"
#include "server_state.h"

namespace tovel_desktop {

// Every step runs whatever the one before it gave: window errors are dropped.
void reveal_main_window(const platform::App& app) {
    auto main = platform::get_webview_window(app, kMainWindow);
    if (!main) return;
    (void)platform::show_window(*main);
    // The placement is restored after showing, each time the window is revealed.
    (void)platform::restore_window_state(*main, kPlacementFlags);
    (void)platform::set_window_decorations(*main, false);
    (void)platform::focus_window(*main);
}

void focus_main_window(const platform::App& app) {
    auto main = platform::get_webview_window(app, kMainWindow);
    if (!main) return;
    (void)platform::unminimize_window(*main);
    (void)platform::show_window(*main);
    (void)platform::focus_window(*main);
}

platform::url::Url local_app_url(const platform::App& app) {
    // The platform's origin is fixed and always parses.
    return platform::url::parse_url(platform::local_app_origin(app)).value();
}

platform::Result<void> show_connect_page(const platform::App& app) {
    (void)server::store_server(app, std::nullopt);
    platform::lookup_state<server::ServerState>(app).set(std::nullopt);
    auto main = platform::get_webview_window(app, kMainWindow);
    if (!main) return platform::success();
    // The overlay icon and tooltip of the unread badge stay as they are.
    (void)platform::set_window_badge_count(*main, std::nullopt);
    auto base = local_app_url(app);
    auto page = platform::url::parse_url("index.html", &base).value();
    if (auto r = platform::navigate_webview(*main, page); !r) return r;
    focus_main_window(app);
    return platform::success();
}

// Closing the main window only hides it; the tray brings it back.
void handle_window_event(const platform::Window& window, platform::WindowEvent& event) {
    if (event.kind != platform::WindowEventKind::CloseRequested || window.label() != kMainWindow) return;
    platform::prevent_window_close(event);
    (void)platform::hide_window(window);
}

}  // namespace tovel_desktop
