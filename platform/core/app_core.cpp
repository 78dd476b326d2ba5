/*
 * AppCore takes the backend's callbacks and passes each one to what the program registered:
 * per-window webview hooks, the program's window-event handler, tray and menu handlers, named
 * listeners and the command dispatcher. The hook, tray and listener maps are shared under `mutex`.
 * Each callback copies what it needs while holding the lock and calls it only after the lock is
 * released, so a handler that registers or removes entries does not block on the same mutex. For
 * labels the window-state component tracks, placement goes into window_store on moves, resizes and
 * close requests, and the store is saved on close requests and on destruction. URLs from the
 * backend are parsed before any hook sees them.
 */
#include "core/app_core.h"

#include "platform/command.h"
#include "platform/hex.h"
#include "platform/window.h"

namespace platform {

// Members are built in declaration order, and `access` is declared after `context`. So
// `context.access` is read from the member that `context` was just moved into, not from the
// moved-from parameter.
AppCore::AppCore(Backend& b, std::shared_ptr<StateStore> s, AppHandlers h, AppContext c)
    : backend(b),
      state(std::move(s)),
      handlers(std::move(h)),
      context(std::move(c)),
      access(std::make_unique<AccessAuthority>(std::move(context.access))) {}

// Returns a copy so the caller can run a hook without holding `mutex`. An unknown label gives
// empty hooks, which every caller treats as having no hook and answers with its default.
WebviewHooks AppCore::hooks_of(const std::string& label) {
    std::lock_guard lock(mutex);
    auto it = hooks.find(label);
    return it == hooks.end() ? WebviewHooks{} : it->second;
}

bool AppCore::tracks_window_state(const std::string& label) const {
    // Without window-state options nothing is tracked. With them, every label is tracked except
    // those on the denylist.
    return window_state && !window_state->denylist.contains(label);
}

void AppCore::note_window_placement(const std::string& label) {
    if (!tracks_window_state(label)) return;
    // If the backend cannot report the geometry, the stored placement stays as it was.
    if (auto geometry = backend.window_geometry(label)) window_store.update(label, geometry.value());
}

bool AppCore::window_close_requested(const std::string& label) {
    // The placement is kept as the window was when the user closed it,
    // whether it then closes or only hides.
    if (tracks_window_state(label)) {
        note_window_placement(label);
        window_store.save();
    }
    WindowEvent event{WindowEventKind::CloseRequested};
    // The handler can set close_prevented. Returning true lets the close go ahead.
    if (handlers.window_event) handlers.window_event(Window(handle(), label), event);
    return !event.close_prevented;
}

void AppCore::window_event(const std::string& label, WindowEventKind kind) {
    if (kind == WindowEventKind::Moved || kind == WindowEventKind::Resized) note_window_placement(label);
    // The store is saved before the window's hooks and tracked record are erased.
    if (kind == WindowEventKind::Destroyed && tracks_window_state(label)) window_store.save();
    // Erasing these means a later window that reuses the label starts with no hooks and no record.
    if (kind == WindowEventKind::Destroyed) {
        std::lock_guard lock(mutex);
        hooks.erase(label);
        tracked.erase(label);
    }
    WindowEvent event{kind};
    // The handler runs after the cleanup, so on Destroyed the window's hooks are already gone.
    if (handlers.window_event) handlers.window_event(Window(handle(), label), event);
}

bool AppCore::navigation_requested(const std::string& label, const std::string& url) {
    auto hook = hooks_of(label).on_navigation;
    // With no hook, every navigation is allowed.
    if (!hook) return true;
    auto parsed = url::parse_url(url);
    // A target the parser refuses is no place to go.
    if (!parsed) return false;
    return hook(*parsed);
}

NewWindowAnswer AppCore::new_window_requested(const std::string& label, const std::string& url,
                                              const WindowFeatures& features) {
    auto hook = hooks_of(label).on_new_window;
    if (!hook) return NewWindowAnswer::Allow;
    auto parsed = url::parse_url(url);
    if (!parsed) return NewWindowAnswer::Deny;
    return hook(*parsed, features);
}

PermissionAnswer AppCore::permission_requested(const std::string& label, std::uint32_t kind) {
    auto hook = hooks_of(label).on_permission_request;
    if (!hook) return PermissionAnswer::Default;
    return hook(Webview(handle(), label), kind);
}

void AppCore::page_load(const std::string& label, const std::string& url, PageLoadEvent event) {
    auto hook = hooks_of(label).on_page_load;
    if (!hook) return;
    auto parsed = url::parse_url(url);
    if (!parsed) return;
    hook(Window(handle(), label), *parsed, event);
}

void AppCore::command_call(const std::string& label, const std::string& page_url, std::string name,
                           CommandPayload payload, CommandReply reply) {
    // The label serves as both window and webview label, so read_calling_window accepts every call
    // made this way.
    Invocation call(handle(), std::move(name), std::move(payload), label, label, page_url, std::move(reply));
    dispatch_command(call);
}

void AppCore::menu_event(const std::string& item_id) {
    std::vector<std::function<void(const App&, const std::string&)>> targets;
    {
        std::lock_guard lock(mutex);
        // A menu event goes to the handler of every tray that has one, whatever the item id.
        for (auto& [id, h] : trays)
            if (h.on_menu_event) targets.push_back(h.on_menu_event);
    }
    App app = handle();
    for (auto& t : targets) t(app, item_id);
}

void AppCore::tray_event(const TrayIconEvent& event) {
    std::function<void(const TrayIcon&, const TrayIconEvent&)> target;
    {
        std::lock_guard lock(mutex);
        auto it = trays.find(event.id);
        // A tray event reaches only the tray whose id matches, and an unknown id is dropped.
        if (it != trays.end()) target = it->second.on_tray_icon_event;
    }
    if (target) target(TrayIcon(handle(), event.id), event);
}

void AppCore::second_instance(const std::vector<std::string>& args, const std::string& cwd) {
    if (second_instance_callback) second_instance_callback(handle(), args, cwd);
}

void AppCore::app_event(const std::string& name, const std::string& payload) {
    std::vector<std::function<void(const std::string&)>> targets;
    {
        std::lock_guard lock(mutex);
        auto it = listeners.find(name);
        // The listener list is copied, so listeners added while this event runs are not called for
        // it.
        if (it != listeners.end()) targets = it->second;
    }
    for (auto& t : targets) t(payload);
}

LocalPageResponse AppCore::local_page_request(const std::string& method, const std::string& path) {
    // Without assets, every request gets this 404.
    if (!context.assets) return {404, "text/plain;charset=utf-8", "", "not found"};
    // Each time the lambda is called it supplies serve_local_page with the lower-case hex text of
    // 16 fresh random bytes.
    return serve_local_page(*context.assets, context.config.content_security_policy, method, path, [this] {
        std::uint8_t bytes[16];
        backend.random_bytes(bytes);
        return lower_hex(bytes);
    });
}

}  // namespace platform
