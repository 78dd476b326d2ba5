/*
 * Decides what pages in the main window may do beyond loading. A navigation stays in the window
 * when it targets the local app pages, a blob, data or about URL, or the origin of the server that
 * is current at that moment. Elsewhere, http, https and mailto targets go to the default handler
 * and every other target is simply blocked. New windows are refused in every case. Microphone and
 * camera requests are granted only to pages of the current server. A finished page load raises the
 * start-up flag. main_window_hooks bundles these handlers for the window.
 */
#include "policy.h"

#include "titlebar_init_script.h"
#include "main_window.h"
#include "platform/services.h"
#include "server.h"
#include "server_state.h"
#include "updater_state.h"

namespace tovel_desktop {

// Defines the constant declared in policy.h, pointing it at the script text from
// titlebar_init_script.h.
const char* const TITLEBAR_INIT_SCRIPT = kTitlebarInitScript;

namespace {

bool is_handed_to_default_handler(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool is_kept_inside(std::string_view scheme) { return scheme == "blob" || scheme == "data" || scheme == "about"; }

}  // namespace

bool filter_main_navigation(const platform::App& app, const platform::url::Url& target) {
    // The local pages are checked first, so they stay allowed whether or not a server is chosen.
    if (server::same_origin(target, local_app_url(app))) return true;
    if (is_kept_inside(target.scheme)) return true;
    // The server current at the moment of the decision.
    if (auto current = platform::lookup_state<server::ServerState>(app).get();
        current && server::same_origin(target, *current))
        return true;
    // Whether the hand-off succeeds is ignored; the window itself does not navigate in either
    // case.
    if (is_handed_to_default_handler(target.scheme)) (void)platform::open_with_default_handler(app, target.href());
    return false;
}

platform::NewWindowAnswer handle_main_new_window(const platform::App& app, const platform::url::Url& target,
                                                 const platform::WindowFeatures&) {
    // Other schemes are refused without being handed anywhere.
    if (is_handed_to_default_handler(target.scheme)) (void)platform::open_with_default_handler(app, target.href());
    return platform::NewWindowAnswer::Deny;
}

platform::PermissionAnswer handle_main_permission_request(const platform::App& app, const platform::Webview& webview,
                                                          std::uint32_t kind) {
    // The page the window shows decides, not the frame that asks.
    auto shown = platform::get_webview_url(webview);
    // ServerState hands back a copy, so a server change during this check cannot alter the result.
    auto current = platform::lookup_state<server::ServerState>(app).get();
    // If the webview's URL cannot be read, or no server is chosen, the request falls through to
    // Default.
    bool on_server = shown && current && server::same_origin(shown.value(), *current);
    constexpr std::uint32_t kMicrophone = 0, kCamera = 1, kUnreportedMediaKind = 5;
    // The page must be on the server and the kind must be one of these three values; any other
    // kind, even from the server's pages, gets Default.
    if (on_server && (kind == kMicrophone || kind == kCamera || kind == kUnreportedMediaKind))
        return platform::PermissionAnswer::Allow;
    return platform::PermissionAnswer::Default;
}

void mark_main_page_loaded(const platform::Window& window, const platform::url::Url&, platform::PageLoadEvent event) {
    if (event != platform::PageLoadEvent::Finished) return;
    // Only the Finished event sets the flag, and the flag only ever goes from false to true.
    platform::lookup_state<updater::Startup>(window.app()).main_page_loaded.store(true, std::memory_order_relaxed);
}

platform::WebviewHooks main_window_hooks(const platform::App& app) {
    platform::WebviewHooks hooks;
    // Each lambda holds its own copy of app.
    hooks.on_navigation = [app](const platform::url::Url& target) { return filter_main_navigation(app, target); };
    hooks.on_new_window = [app](const platform::url::Url& target, const platform::WindowFeatures& features) {
        return handle_main_new_window(app, target, features);
    };
    hooks.on_permission_request = [app](const platform::Webview& webview, std::uint32_t kind) {
        return handle_main_permission_request(app, webview, kind);
    };
    hooks.on_page_load = mark_main_page_loaded;
    return hooks;
}

}  // namespace tovel_desktop
