// What the pages of the main window may do beyond showing themselves.
#pragma once

#include <cstdint>

#include "platform/app.h"
#include "platform/window.h"
#include "url/url.h"

namespace tovel_desktop {

// Marks the root element of every top-level document of the main window
// with data-desktop-titlebar="windows" before the page's scripts run, so the
// pages draw their own title bar.
extern const char* const TITLEBAR_INIT_SCRIPT;

// Keeps the main window on the local pages and the current server's origin;
// web and mail links elsewhere go to the default handler instead.
bool filter_main_navigation(const platform::App& app, const platform::url::Url& target);
// No page opens a window of the client; web and mail targets go to the
// default handler.
platform::NewWindowAnswer handle_main_new_window(const platform::App& app, const platform::url::Url& target,
                                                 const platform::WindowFeatures& features);
// Microphone and camera without a prompt for the server's pages; everything
// else takes the webview's default course.
platform::PermissionAnswer handle_main_permission_request(const platform::App& app, const platform::Webview& webview,
                                                          std::uint32_t kind);
// Tells the start-up update that a page of the main window has loaded.
void mark_main_page_loaded(const platform::Window& window, const platform::url::Url& url,
                           platform::PageLoadEvent event);

// The hooks above, for the main window.
platform::WebviewHooks main_window_hooks(const platform::App& app);

}  // namespace tovel_desktop
