/*
 * Builds the application on the UI thread. It loads the saved server, grants its capability,
 * publishes it in ServerState and then creates the windows. With a server, "main" opens hidden on
 * the server's pages and a launch window runs the start-up update, which later reveals "main".
 * Without a server, "main" shows the local index.html right away. The tray, the background update
 * loop and the deep-link listener follow.
 */
#include "capability.h"
#include "handoff.h"
#include "main_window.h"
#include "platform/services.h"
#include "policy.h"
#include "program.h"
#include "server.h"
#include "server_state.h"
#include "tray_menu.h"
#include "updater.h"

namespace tovel_desktop {

namespace {

// Any failure to create a window or the tray, or to grant the capability, ends setup with that
// error.
platform::WindowOptions main_window_options(const platform::App& app, const std::optional<platform::url::Url>& server) {
    platform::WindowOptions o;
    o.label = kMainWindow;
    if (server) {
        auto start = platform::url::parse_url("/channels/me", &*server);
        o.start = platform::StartPage::external(start ? *start : *server);
    } else {
        o.start = platform::StartPage::app("index.html");
    }
    o.title = app.package().name;
    o.inner_size = platform::LogicalSize{1280, 800};
    o.min_inner_size = platform::LogicalSize{940, 600};
    // A window showing a server stays hidden until the start-up update reveals it.
    o.visible = !server;
    // Without native decorations the pages draw the title bar, which the init script marks them to
    // do.
    o.decorations = false;
    o.shadow = true;
    o.native_drag_drop = false;
    o.init_scripts = {{TITLEBAR_INIT_SCRIPT, true}};
    o.hooks = main_window_hooks(app);
    return o;
}

// A small, fixed, centred window that shows updater.html while the start-up check runs.
platform::WindowOptions launch_window_options(const platform::App& app) {
    platform::WindowOptions o;
    o.label = kLaunchWindow;
    o.start = platform::StartPage::app("updater.html");
    o.title = app.package().name;
    o.inner_size = platform::LogicalSize{300, 340};
    o.resizable = false;
    o.maximizable = false;
    o.decorations = false;
    o.center = true;
    o.focused = true;
    o.visible = true;
    return o;
}

}  // namespace

// The order matters: the server's grant and ServerState exist before any
// window, "main" before "updater", and the restart entry before anything
// that may stage an update.
platform::Result<void> setup_app(const platform::App& app) {
    // load_saved_server may also rewrite a retired address to the default, so this call can write
    // server.json.
    auto server = server::load_saved_server(app);
    if (server) {
        // The grant comes before the window, so the server's pages have their permissions from
        // their first load.
        if (auto r = grant_server_capability(app, *server); !r) return r;
        platform::lookup_state<server::ServerState>(app).set(*server);
    }
    if (auto main = platform::create_webview_window(app, main_window_options(app, server)); !main)
        return main.take_error();
    if (!server) {
        // With no server there is no start-up check that would reveal the window, so it is shown
        // here.
        reveal_main_window(app);
    } else {
        if (auto launch = platform::create_webview_window(app, launch_window_options(app)); !launch)
            return launch.take_error();
        // It reveals "main" and closes "updater" when the check is over.
        platform::spawn_async_task(app, [app] { updater::run_startup_update(app); });
    }
    if (auto r = build_tray(app); !r) return r;
    // Also without a server: its checks then end silently.
    platform::spawn_async_task(app, [app] { updater::run_update_loop(app); });
    // Deep-link payloads go to handle_deep_link_event on each firing of kDeepLinkEvent.
    platform::listen_app_event(app, std::string(kDeepLinkEvent),
                               [app](const std::string& payload) { handle_deep_link_event(app, payload); });
    return platform::success();
}

}  // namespace tovel_desktop
