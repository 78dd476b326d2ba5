#include "platform/window.h"

#include "core/app_core.h"
#include "core/page_api.h"
#include "core/webview_profile.h"

namespace platform {
namespace {

Backend& backend_of(const Window& w) { return w.app().core().backend; }

Result<void> window_request(const Window& w, WindowOp op) {
    Backend& b = backend_of(w);
    std::string label = w.label();
    return on_ui_thread<Result<void>>(b, [&b, label, op] { return b.window_op(label, op); });
}

// Applies what the store holds for the window; nothing saved, nothing done.
Result<void> restore_from_store(AppCore& core, const std::string& label, std::uint32_t flags) {
    Backend& b = core.backend;
    if (!b.window_exists(label)) return Error("window not found");
    auto saved = core.window_store.get(label);
    if (!saved) return success();
    return b.apply_window_geometry(label, restore_change(*saved, flags, b.monitors()));
}

}  // namespace

Result<Window> create_webview_window(const App& app, WindowOptions options) {
    AppCore& core = app.core();
    Backend& b = core.backend;
    WindowSpec spec;
    if (options.start.kind == StartPage::Kind::App) {
        auto base = url::parse_url(b.local_app_origin());
        auto page = base ? url::parse_url(options.start.location, &*base) : std::nullopt;
        if (!page) return Error("invalid app page: " + options.start.location);
        spec.start_url = page->href();
    } else {
        spec.start_url = options.start.location;
    }
    std::string label = options.label;
    WebviewHooks hooks = std::move(options.hooks);
    options.hooks = {};
    spec.options = std::move(options);
    if (core.context.config.with_global_api)
        spec.page_api = page_api_script(b.page_api_transport(), core.context.global_api_scripts);
    spec.icon = core.context.default_window_icon;
    spec.profile = shared_webview_profile(core);
    return on_ui_thread<Result<Window>>(b, [&core, &b, app, label, hooks, spec]() -> Result<Window> {
        if (b.window_exists(label)) return Error("a webview with label `" + label + "` already exists");
        {
            std::lock_guard lock(core.mutex);
            core.hooks[label] = hooks;
        }
        if (auto r = b.create_window(spec); !r) {
            std::lock_guard lock(core.mutex);
            core.hooks.erase(label);
            return r.take_error();
        }
        // The window-state component restores a tracked window at creation
        // unless it was told to skip it.
        if (core.tracks_window_state(label) && !core.window_state->skip_initial_state.contains(label))
            (void)restore_from_store(core, label, core.window_state->state_flags);
        return Window(app, label);
    });
}

std::optional<Window> get_webview_window(const App& app, std::string_view label) {
    Backend& b = app.core().backend;
    std::string l(label);
    auto exists = on_ui_thread<Result<bool>>(b, [&b, l]() -> Result<bool> { return b.window_exists(l); });
    if (!exists.ok() || !exists.value()) return std::nullopt;
    return Window(app, l);
}

Result<void> show_window(const Window& w) { return window_request(w, WindowOp::Show); }
Result<void> hide_window(const Window& w) { return window_request(w, WindowOp::Hide); }
Result<void> unminimize_window(const Window& w) { return window_request(w, WindowOp::Unminimize); }
Result<void> minimize_window(const Window& w) { return window_request(w, WindowOp::Minimize); }
Result<void> focus_window(const Window& w) { return window_request(w, WindowOp::Focus); }
Result<void> close_window(const Window& w) { return window_request(w, WindowOp::RequestClose); }
Result<void> toggle_maximize_window(const Window& w) { return window_request(w, WindowOp::ToggleMaximize); }
Result<void> start_dragging_window(const Window& w) { return window_request(w, WindowOp::StartDragging); }

Result<bool> is_window_maximized(const Window& w) {
    Backend& b = backend_of(w);
    std::string label = w.label();
    return on_ui_thread<Result<bool>>(b, [&b, label] { return b.window_is_maximized(label); });
}

Result<void> set_window_decorations(const Window& w, bool decorations) {
    Backend& b = backend_of(w);
    std::string label = w.label();
    return on_ui_thread<Result<void>>(
        b, [&b, label, decorations] { return b.set_window_decorations(label, decorations); });
}

Result<void> set_window_badge_count(const Window& w, std::optional<std::int64_t> count) {
    Backend& b = backend_of(w);
    std::string label = w.label();
    return on_ui_thread<Result<void>>(b, [&b, label, count] { return b.set_window_badge_count(label, count); });
}

Result<void> set_window_overlay_icon(const Window& w, std::optional<RgbaImage> icon) {
    Backend& b = backend_of(w);
    std::string label = w.label();
    return on_ui_thread<Result<void>>(
        b, [&b, label, icon = std::move(icon)] { return b.set_window_overlay_icon(label, icon); });
}

Result<void> navigate_webview(const Webview& w, const url::Url& target) {
    Backend& b = backend_of(w);
    std::string label = w.label();
    std::string href = target.href();
    return on_ui_thread<Result<void>>(b, [&b, label, href] { return b.navigate(label, href); });
}

Result<url::Url> get_webview_url(const Webview& w) {
    Backend& b = backend_of(w);
    std::string label = w.label();
    return on_ui_thread<Result<url::Url>>(b, [&b, label]() -> Result<url::Url> {
        auto text = b.current_url(label);
        if (!text) return text.take_error();
        auto parsed = url::parse(*text);
        if (auto* e = std::get_if<url::ParseError>(&parsed)) return Error(e->message);
        return std::get<url::Url>(std::move(parsed));
    });
}

Result<void> restore_window_state(const Window& w, std::uint32_t flags) {
    AppCore& core = w.app().core();
    if (!core.tracks_window_state(w.label())) return success();
    std::string label = w.label();
    return on_ui_thread<Result<void>>(core.backend, [&core, label, flags] { return restore_from_store(core, label, flags); });
}

void prevent_window_close(WindowEvent& event) { event.close_prevented = true; }

}  // namespace platform
