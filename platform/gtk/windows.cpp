// Windows and their webviews: creation from the core's spec, the window
// operations, and the webview's events handed to the sink.
#include <algorithm>
#include <cstdlib>

#include "gtk/bridge.h"
#include "gtk/downloads.h"
#include "gtk/gtk_backend.h"
#include "gtk/top_navigation.h"

namespace platform::gtk {
namespace {

Error no_window() { return Error("window not found"); }

// Maximized as the window manager last reported it. The toolkit's own flag
// follows only after the handlers of the state event, so read there, in
// the report of the change, it still tells the state the window left.
bool reported_maximized(const WindowEntry& e) { return e.state & GDK_WINDOW_STATE_MAXIMIZED; }

// The permission kinds of the webview layer that WebKitGTK can ask about.
constexpr std::uint32_t kMicrophone = 0, kCamera = 1, kGeolocation = 2, kNotifications = 3, kClipboardRead = 4,
                        kOtherKind = 15;

bool truthy_env(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}

// --- Navigation --------------------------------------------------------------------
//
// WebKitGTK's navigation decision does not say which frame navigates. The
// hook is asked there, before the request, for the navigations that the top
// document's watch expects (links followed and forms submitted in it, see
// top_navigation.h). Every other navigation, one that a script starts
// included, is asked where WebKit does say which frame it is: at the
// response of the main frame's main resource (ignoring it stops the load
// before anything of the target is shown), or, for a top-level navigation
// that never gets a response (a scheme WebKit cannot load, an unreachable
// host), when the main frame's load fails. That net asks a navigation
// allowed before its request once more, which gives the same answer, and
// asks the target of a redirect. Frames load in place unasked.

bool hook_allows(WindowEntry& e, const char* uri) {
    return e.backend->sink() ? e.backend->sink()->navigation_requested(e.label, uri ? uri : "") : true;
}

bool ask_navigation(WindowEntry& e, const char* uri) {
    e.navigation_asked = true;
    bool allowed = hook_allows(e, uri);
    e.navigation_refused = !allowed;
    return allowed;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (!is_expected_top_navigation(e, action)) return FALSE;
        // Refused here, nothing is requested and the page stays as it is.
        if (hook_allows(e, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!ask_navigation(e, uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // WebKit's own course downloads an attachment and drops, without a word,
    // a response of a type it cannot show; that one is downloaded too, as
    // a browser does. The page stays either way.
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    // A refused navigation shows nothing, not even an error page.
    if (e.navigation_refused) return TRUE;
    if (e.navigation_asked) return FALSE;
    // A navigation that another one replaced is nobody's question.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    return ask_navigation(e, uri) ? FALSE : TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    BackendSink* sink = e.backend->sink();
    const char* uri = webkit_web_view_get_uri(view);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            e.navigation_asked = false;
            e.navigation_refused = false;
            e.provisional = true;
            if (sink) sink->page_load(e.label, uri ? uri : "", PageLoadEvent::Started);
            break;
        case WEBKIT_LOAD_REDIRECTED:
            break;
        case WEBKIT_LOAD_COMMITTED:
            // What the document that goes expected is nobody's now.
            e.expected_navigation.reset();
            e.provisional = false;
            e.committed_url = uri ? uri : "";
            break;
        case WEBKIT_LOAD_FINISHED: {
            const bool refused = e.navigation_refused;
            e.provisional = false;
            e.navigation_asked = false;
            e.navigation_refused = false;
            if (!refused && sink) sink->page_load(e.label, e.committed_url, PageLoadEvent::Finished);
            break;
        }
    }
}

// Same-document navigations (fragments, the history API) change the URL
// without a load.
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    if (e.provisional) return;
    if (const char* uri = webkit_web_view_get_uri(view)) e.committed_url = uri;
}

// A web process that ends takes the page with it; the window shows its
// page again rather than an empty view.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    g_warning("the web process of a window ended (%s); reloading",
              reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or asked to end");
    webkit_web_view_reload(view);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NewWindowAnswer answer = e.backend->sink() ? e.backend->sink()->new_window_requested(e.label, uri ? uri : "", {})
                                               : NewWindowAnswer::Deny;
    if (answer != NewWindowAnswer::Allow) return nullptr;
    // A popup of the webview's own, outside the program's windows: it gets
    // neither the bridge nor the hooks.
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    auto* popup = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "user-content-manager", content.get(), nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup));
    g_signal_connect_swapped(popup, "ready-to-show", G_CALLBACK(gtk_widget_show_all), window);
    g_signal_connect_swapped(popup, "close", G_CALLBACK(gtk_widget_destroy), window);
    return GTK_WIDGET(popup);
}

// --- Permissions ---------------------------------------------------------------------

std::vector<std::uint32_t> permission_kinds(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) return {kOtherKind};
        std::vector<std::uint32_t> kinds;
        if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(kMicrophone);
        if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(kCamera);
        if (!kinds.empty()) return kinds;
        return {kOtherKind};
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {kGeolocation};
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {kNotifications};
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {kClipboardRead};
    return {kOtherKind};
}

// A request for several kinds at once (camera and microphone) is one
// request in WebKit: it is granted only when every kind is, refused when
// any is, and otherwise takes WebKit's own course.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    if (!e.backend->sink()) return FALSE;
    bool all_allowed = true, any_denied = false;
    for (auto kind : permission_kinds(request)) {
        PermissionAnswer a = e.backend->sink()->permission_requested(e.label, kind);
        all_allowed = all_allowed && a == PermissionAnswer::Allow;
        any_denied = any_denied || a == PermissionAnswer::Deny;
    }
    if (any_denied) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    if (all_allowed) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    return FALSE;
}

// --- Window events ---------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    std::string label = e.label;
    GtkBackend* backend = e.backend;
    if (!backend->sink() || backend->sink()->window_close_requested(label))
        (void)backend->window_op(label, WindowOp::Destroy);
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    e.backend->window_destroyed(e.label);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    gint x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    const bool moved = x != e.x || y != e.y, resized = w != e.width || h != e.height;
    e.x = x, e.y = y, e.width = w, e.height = h;
    if (BackendSink* sink = e.backend->sink()) {
        if (moved) sink->window_event(e.label, WindowEventKind::Moved);
        if (resized) sink->window_event(e.label, WindowEventKind::Resized);
    }
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    e.state = event->new_window_state;
    constexpr int kPlacementStates =
        GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED;
    // The window manager may change the state without a new size, or after
    // the configure event of the new size.
    if ((event->changed_mask & kPlacementStates) && e.backend->sink())
        e.backend->sink()->window_event(e.label, WindowEventKind::Resized);
    return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    if (BackendSink* sink = e.backend->sink())
        sink->window_event(e.label, event->in ? WindowEventKind::Focused : WindowEventKind::Unfocused);
    return FALSE;
}

// The press a page's startDragging continues: GTK moves a window only from
// the button press that started it.
gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
        e.press_button = event->button;
        e.press_x = static_cast<gint>(event->x_root);
        e.press_y = static_cast<gint>(event->y_root);
        e.press_time = event->time;
    } else if (event->type == GDK_BUTTON_RELEASE && event->button == e.press_button) {
        e.press_button = 0;
    }
    return FALSE;
}

// Which window functions the window manager offers.
void apply_functions(GtkWidget* widget, gpointer data) {
    auto& e = *static_cast<WindowEntry*>(data);
    int removed = 0;
    if (!e.options.maximizable) removed |= GDK_FUNC_MAXIMIZE;
    if (!e.options.minimizable) removed |= GDK_FUNC_MINIMIZE;
    if (!e.options.closable) removed |= GDK_FUNC_CLOSE;
    if (!e.options.resizable) removed |= GDK_FUNC_RESIZE;
    if (removed) gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(GDK_FUNC_ALL | removed));
}

void add_script(WebKitUserContentManager* content, const std::string& source, bool top_frame_only) {
    UserScriptPtr script(webkit_user_script_new(
        source.c_str(), top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

GObjectPtr<GdkPixbuf> compose_overlay(const std::optional<RgbaImage>& base, const RgbaImage& overlay) {
    auto badge = pixbuf_from_rgba(overlay);
    if (!base) return badge;
    auto icon = pixbuf_from_rgba(*base);
    const int w = gdk_pixbuf_get_width(icon.get()), h = gdk_pixbuf_get_height(icon.get());
    GObjectPtr<GdkPixbuf> out(gdk_pixbuf_copy(icon.get()));
    // The badge takes the lower right quarter, as on a taskbar button.
    const int bw = std::max(1, w / 2), bh = std::max(1, h / 2);
    gdk_pixbuf_composite(badge.get(), out.get(), w - bw, h - bh, bw, bh, w - bw, h - bh,
                         static_cast<double>(bw) / gdk_pixbuf_get_width(badge.get()),
                         static_cast<double>(bh) / gdk_pixbuf_get_height(badge.get()), GDK_INTERP_BILINEAR, 255);
    return out;
}

MonitorInfo monitor_info(GdkMonitor* monitor) {
    GdkRectangle r{}, work{};
    gdk_monitor_get_geometry(monitor, &r);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    return MonitorInfo{model ? model : "",
                       r.x,
                       r.y,
                       static_cast<std::uint32_t>(r.width),
                       static_cast<std::uint32_t>(r.height),
                       static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
                       ScreenArea{work.x, work.y, static_cast<std::uint32_t>(std::max(work.width, 0)),
                                  static_cast<std::uint32_t>(std::max(work.height, 0))}};
}

}  // namespace

GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image) {
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GObjectPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                  static_cast<int>(image.height), static_cast<int>(image.width * 4)));
    g_bytes_unref(bytes);
    return pixbuf;
}

// The first window's profile serves the run: the core gives every window
// the same one.
WebKitWebContext* GtkBackend::web_context(const std::optional<WebviewProfile>& profile) {
    if (!context_) {
        if (profile) {
            auto data =
                adopt(webkit_website_data_manager_new("base-data-directory", profile->data_dir.c_str(),
                                                      "base-cache-directory", profile->cache_dir.c_str(), nullptr));
            webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                         profile->cookie_store.c_str(),
                                                         WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
            context_ = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
        } else {
            context_ = adopt(webkit_web_context_new_ephemeral());
        }
        // Remote pages run in WebKit's web-process sandbox; it has to be
        // switched on before the first web process starts.
        webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
        manage_downloads(*this, context_.get());
    }
    return context_.get();
}

WindowEntry* GtkBackend::entry(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Result<void> GtkBackend::create_window(const WindowSpec& spec) {
    const WindowOptions& o = spec.options;
    if (windows_.contains(o.label)) return Error("a webview with label `" + o.label + "` already exists");
    auto e = std::make_unique<WindowEntry>();
    e->backend = this;
    e->label = o.label;
    e->options = o;
    e->icon = spec.icon;
    if (app_id_.empty()) app_id_ = spec.app_id;

    e->content = adopt(webkit_user_content_manager_new());
    connect_bridge(*e);
    watch_top_navigations(*e);
    if (!spec.page_api.empty()) add_script(e->content.get(), spec.page_api, true);
    for (const auto& s : o.init_scripts) add_script(e->content.get(), s.source, s.main_frame_only);

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    // Software rendering without compositing: measured under the bench, it
    // takes about a third less memory and draws no slower; WebGL still works.
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Every window.open reaches the new-window hook rather than WebKit's
    // popup blocker.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    // Machines without capture devices (the tests') use WebKit's mock ones.
    if (truthy_env("TOVEL_MOCK_CAPTURE_DEVICES"))
        g_object_set(settings.get(), "enable-mock-capture-devices", TRUE, nullptr);
    if (truthy_env("TOVEL_DEVELOPER_EXTRAS")) webkit_settings_set_enable_developer_extras(settings.get(), TRUE);

    e->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(spec.profile),
                                     "user-content-manager", e->content.get(), "settings", settings.get(), nullptr));
    e->window = retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = GTK_WINDOW(e->window.get());
    gtk_window_set_title(window, o.title.c_str());
    // The label names the window for the session (WM_WINDOW_ROLE on X11):
    // the program's windows share a title and a class.
    gtk_window_set_role(window, o.label.c_str());
    if (o.inner_size)
        gtk_window_set_default_size(window, static_cast<int>(o.inner_size->width),
                                    static_cast<int>(o.inner_size->height));
    if (o.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(o.min_inner_size->width);
        hints.min_height = static_cast<int>(o.min_inner_size->height);
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, o.resizable);
    // A window that cannot be resized takes its content's size: the webview
    // asks for the configured one.
    if (!o.resizable && o.inner_size)
        gtk_widget_set_size_request(GTK_WIDGET(e->view), static_cast<int>(o.inner_size->width),
                                    static_cast<int>(o.inner_size->height));
    gtk_window_set_decorated(window, o.decorations);
    gtk_window_set_deletable(window, o.closable);
    if (o.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_focus_on_map(window, o.focused);
    if (spec.icon) gtk_window_set_icon(window, pixbuf_from_rgba(*spec.icon).get());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(e->view));
    gtk_widget_show(GTK_WIDGET(e->view));

    WindowEntry* raw = e.get();
    g_signal_connect(e->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(e->view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(e->view, "load-failed", G_CALLBACK(on_load_failed), raw);
    g_signal_connect(e->view, "notify::uri", G_CALLBACK(on_uri_changed), raw);
    g_signal_connect(e->view, "create", G_CALLBACK(on_create), raw);
    g_signal_connect(e->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
    g_signal_connect(e->view, "permission-request", G_CALLBACK(on_permission_request), raw);
    decide_menu_links(*raw);
    g_signal_connect(e->view, "button-press-event", G_CALLBACK(on_button), raw);
    g_signal_connect(e->view, "button-release-event", G_CALLBACK(on_button), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), raw);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), raw);
    g_signal_connect(window, "realize", G_CALLBACK(apply_functions), raw);

    windows_[o.label] = std::move(e);
    window_order_.push_back(o.label);
    webkit_web_view_load_uri(raw->view, spec.start_url.c_str());
    if (o.visible) {
        gtk_widget_show(GTK_WIDGET(window));
        if (o.focused) {
            gtk_window_present(window);
            gtk_widget_grab_focus(GTK_WIDGET(raw->view));
        }
    }
    return success();
}

void GtkBackend::window_destroyed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    std::unique_ptr<WindowEntry> gone = std::move(it->second);
    windows_.erase(it);
    std::erase(window_order_, label);
    // Nothing of the toolkit may call back into the entry from now on.
    g_signal_handlers_disconnect_by_data(gone->content.get(), gone.get());
    if (gone->view) g_signal_handlers_disconnect_by_data(gone->view, gone.get());
    g_signal_handlers_disconnect_by_data(gone->window.get(), gone.get());
    if (sink_) sink_->window_event(label, WindowEventKind::Destroyed);
}

bool GtkBackend::window_exists(const std::string& label) { return windows_.contains(label); }

std::vector<std::string> GtkBackend::window_labels() { return window_order_; }

Result<void> GtkBackend::window_op(const std::string& label, WindowOp op) {
    WindowEntry* e = entry(label);
    if (!e) return no_window();
    GtkWindow* w = GTK_WINDOW(e->window.get());
    switch (op) {
        case WindowOp::Show:
            gtk_widget_show(GTK_WIDGET(w));
            break;
        case WindowOp::Hide:
            gtk_widget_hide(GTK_WIDGET(w));
            break;
        case WindowOp::Unminimize:
            gtk_window_deiconify(w);
            break;
        case WindowOp::Minimize:
            gtk_window_iconify(w);
            break;
        case WindowOp::Focus:
            gtk_window_present(w);
            gtk_widget_grab_focus(GTK_WIDGET(e->view));
            break;
        case WindowOp::RequestClose:
            // The same road as the system's close.
            if (!sink_ || sink_->window_close_requested(label)) return window_op(label, WindowOp::Destroy);
            break;
        case WindowOp::Destroy: {
            GObjectPtr<GtkWidget> keep = retain(GTK_WIDGET(w));
            gtk_widget_destroy(keep.get());
            break;
        }
        case WindowOp::ToggleMaximize:
            if (reported_maximized(*e))
                gtk_window_unmaximize(w);
            else
                gtk_window_maximize(w);
            break;
        case WindowOp::StartDragging:
            if (e->press_button == 0) return Error("no mouse button is held on the window");
            gtk_window_begin_move_drag(w, static_cast<gint>(e->press_button), e->press_x, e->press_y, e->press_time);
            break;
    }
    return success();
}

Result<bool> GtkBackend::window_is_maximized(const std::string& label) {
    WindowEntry* e = entry(label);
    if (!e) return no_window();
    return reported_maximized(*e);
}

Result<WindowInfo> GtkBackend::window_info(const std::string& label) {
    WindowEntry* e = entry(label);
    if (!e) return no_window();
    GtkWindow* w = GTK_WINDOW(e->window.get());
    WindowInfo info;
    info.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    info.visible = gtk_widget_get_visible(GTK_WIDGET(w));
    info.minimized = e->state & GDK_WINDOW_STATE_ICONIFIED;
    info.maximized = reported_maximized(*e);
    info.fullscreen = e->state & GDK_WINDOW_STATE_FULLSCREEN;
    info.focused = gtk_window_is_active(w);
    info.decorated = gtk_window_get_decorated(w);
    info.resizable = gtk_window_get_resizable(w);
    info.maximizable = e->options.maximizable;
    info.minimizable = e->options.minimizable;
    info.closable = e->options.closable;
    info.enabled = gtk_widget_get_sensitive(GTK_WIDGET(w));
    info.always_on_top = e->state & GDK_WINDOW_STATE_ABOVE;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    info.scale_factor = scale;
    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w, &x, &y);
    gtk_window_get_size(w, &width, &height);
    info.outer_x = x * scale;
    info.outer_y = y * scale;
    info.inner_width = static_cast<std::uint32_t>(width * scale);
    info.inner_height = static_cast<std::uint32_t>(height * scale);
    info.inner_x = info.outer_x;
    info.inner_y = info.outer_y;
    info.outer_width = info.inner_width;
    info.outer_height = info.inner_height;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        gint ox = 0, oy = 0;
        gdk_window_get_origin(gdk, &ox, &oy);
        info.outer_x = frame.x * scale;
        info.outer_y = frame.y * scale;
        info.outer_width = static_cast<std::uint32_t>(frame.width * scale);
        info.outer_height = static_cast<std::uint32_t>(frame.height * scale);
        info.inner_x = ox * scale;
        info.inner_y = oy * scale;
    }
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    info.theme = dark ? "dark" : "light";
    return info;
}

std::vector<MonitorInfo> GtkBackend::monitors() {
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary) out.push_back(monitor_info(primary));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (m != primary) out.push_back(monitor_info(m));
    }
    return out;
}

std::optional<MonitorInfo> GtkBackend::monitor_of(const std::string& label) {
    WindowEntry* e = entry(label);
    GdkDisplay* display = gdk_display_get_default();
    if (!e || !display) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(e->window.get());
    GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!m) return std::nullopt;
    return monitor_info(m);
}

std::optional<std::pair<double, double>> GtkBackend::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return std::pair<double, double>{x, y};
}

Result<void> GtkBackend::set_window_decorations(const std::string& label, bool on) {
    WindowEntry* e = entry(label);
    if (!e) return no_window();
    gtk_window_set_decorated(GTK_WINDOW(e->window.get()), on);
    return success();
}

// Desktops offer no badge count on a window; the unread state shows as the
// overlay on the window's icon.
Result<void> GtkBackend::set_window_badge_count(const std::string& label, std::optional<std::int64_t>) {
    if (!entry(label)) return no_window();
    return success();
}

Result<void> GtkBackend::set_window_overlay_icon(const std::string& label, const std::optional<RgbaImage>& overlay) {
    WindowEntry* e = entry(label);
    if (!e) return no_window();
    GtkWindow* w = GTK_WINDOW(e->window.get());
    if (overlay && overlay->width > 0 && overlay->height > 0 &&
        overlay->pixels.size() == std::size_t{overlay->width} * overlay->height * 4) {
        gtk_window_set_icon(w, compose_overlay(e->icon, *overlay).get());
    } else if (e->icon) {
        gtk_window_set_icon(w, pixbuf_from_rgba(*e->icon).get());
    } else {
        gtk_window_set_icon(w, nullptr);
    }
    return success();
}

Result<WindowGeometry> GtkBackend::window_geometry(const std::string& label) {
    WindowEntry* e = entry(label);
    if (!e) return no_window();
    GtkWindow* w = GTK_WINDOW(e->window.get());
    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w, &x, &y);
    gtk_window_get_size(w, &width, &height);
    WindowGeometry g;
    g.x = x;
    g.y = y;
    g.width = static_cast<std::uint32_t>(std::max(width, 0));
    g.height = static_cast<std::uint32_t>(std::max(height, 0));
    g.maximized = reported_maximized(*e);
    g.minimized = e->state & GDK_WINDOW_STATE_ICONIFIED;
    g.fullscreen = e->state & GDK_WINDOW_STATE_FULLSCREEN;
    g.visible = gtk_widget_get_visible(GTK_WIDGET(w));
    g.decorated = gtk_window_get_decorated(w);
    return g;
}

Result<void> GtkBackend::apply_window_geometry(const std::string& label, const GeometryChange& change) {
    WindowEntry* e = entry(label);
    if (!e) return no_window();
    GtkWindow* w = GTK_WINDOW(e->window.get());
    if (change.size) {
        gtk_window_resize(w, static_cast<int>(change.size->first), static_cast<int>(change.size->second));
        // GTK sends a new size to the window manager only at its next
        // layout, which would come after a maximize or fullscreen request
        // below: the window manager would then keep the old size as the one
        // to go back to.
        if (gtk_widget_get_mapped(GTK_WIDGET(w))) gtk_container_check_resize(GTK_CONTAINER(w));
    }
    if (change.position) gtk_window_move(w, change.position->first, change.position->second);
    if (change.decorated) gtk_window_set_decorated(w, *change.decorated);
    if (change.visible) {
        if (*change.visible)
            gtk_widget_show(GTK_WIDGET(w));
        else
            gtk_widget_hide(GTK_WIDGET(w));
    }
    if (change.maximized) {
        if (*change.maximized)
            gtk_window_maximize(w);
        else
            gtk_window_unmaximize(w);
    }
    if (change.fullscreen) {
        if (*change.fullscreen)
            gtk_window_fullscreen(w);
        else
            gtk_window_unfullscreen(w);
    }
    return success();
}

Result<void> GtkBackend::navigate(const std::string& label, const std::string& url) {
    WindowEntry* e = entry(label);
    if (!e) return Error("webview not found");
    webkit_web_view_load_uri(e->view, url.c_str());
    return success();
}

Result<std::string> GtkBackend::current_url(const std::string& label) {
    WindowEntry* e = entry(label);
    if (!e) return Error("webview not found");
    if (!e->committed_url.empty()) return e->committed_url;
    const char* uri = webkit_web_view_get_uri(e->view);
    return std::string(uri ? uri : "");
}

}  // namespace platform::gtk
