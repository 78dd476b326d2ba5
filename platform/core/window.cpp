#include "platform/window.h"

#include <algorithm>
#include <utility>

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

// Applies `saved`, or else what the store holds for the window; nothing
// saved, nothing done. Called on the UI thread.
Result<void> restore_from_store(AppCore& core, const std::string& label, std::uint32_t flags,
                                std::optional<WindowPlacement> saved = std::nullopt) {
    Backend& b = core.backend;
    if (!b.window_exists(label)) return Error("window not found");
    RestoreTarget target;
    core.with_tracked(label, [&target](const AppCore::TrackedWindow& t) {
        target.min_width = t.min_width;
        target.min_height = t.min_height;
    });
    if (!saved) saved = core.window_store.get(label);
    if (!saved) return success();
    auto now = b.window_geometry(label);
    if (now) {
        target.x = now.value().x;
        target.y = now.value().y;
    }
    const GeometryChange change = restore_change(*saved, flags, b.monitors(), target);
    // The window is at the restored placement from now on, also before the
    // toolkit tells of it: what a restore fitted to the screen is what the
    // next save keeps, and a window on its way to being maximized or
    // fullscreen keeps the normal placement restored under it.
    core.window_store.put(label, after_change(*saved, change), now ? states_left(now.value(), change) : std::nullopt);
    return b.apply_window_geometry(label, change);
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
    spec.app_id = core.context.config.identifier;
    return on_ui_thread<Result<Window>>(b, [&core, &b, app, label, hooks, spec]() -> Result<Window> {
        if (b.window_exists(label)) return Error("a webview with label `" + label + "` already exists");
        const bool tracked = core.tracks_window_state(label);
        const bool restored_at_creation = tracked && !core.window_state->skip_initial_state.contains(label);
        {
            std::lock_guard lock(core.mutex);
            core.hooks[label] = hooks;
            if (tracked) {
                auto minimum = spec.options.min_inner_size.value_or(LogicalSize{});
                std::optional<WindowPlacement> unrestored;
                if (!restored_at_creation) unrestored = core.window_store.get(label);
                core.tracked[label] = {static_cast<std::uint32_t>(std::max(minimum.width, 0.0)),
                                       static_cast<std::uint32_t>(std::max(minimum.height, 0.0)), false,
                                       std::move(unrestored)};
            }
        }
        if (auto r = b.create_window(spec); !r) {
            std::lock_guard lock(core.mutex);
            core.hooks.erase(label);
            core.tracked.erase(label);
            return r.take_error();
        }
        // The window-state component restores a tracked window at creation
        // unless it was told to skip it.
        if (restored_at_creation) (void)restore_from_store(core, label, core.window_state->state_flags);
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

// A window the program hid comes back as and where it was hidden: desktops
// place a window anew each time it is shown, and the toolkit may bring back
// a state the window has since left (GTK maps a window fullscreen again
// when the program last asked for that, though the window manager has taken
// it away since). The placement is applied before the window is shown, so
// that it is mapped in the saved states and size. A window in its normal
// placement gets it once more after, as at a start: the window manager
// takes a position given before the map only as a hint, and moves a window
// that would lie partly past the screen's edge fully onto it, but keeps a
// shown window where it is moved. A maximized or fullscreen one is left to
// the window manager, which is still carrying out that state, with its
// normal placement kept in the store.
Result<void> show_window(const Window& w) {
    AppCore& core = w.app().core();
    std::string label = w.label();
    return on_ui_thread<Result<void>>(core.backend, [&core, label] {
        bool hidden = false;
        core.with_tracked(label, [&hidden](AppCore::TrackedWindow& t) { hidden = std::exchange(t.hidden, false); });
        if (hidden) (void)restore_from_store(core, label, core.window_state->state_flags);
        auto shown = core.backend.window_op(label, WindowOp::Show);
        if (hidden) {
            auto saved = core.window_store.get(label);
            if (saved && !saved->maximized && !saved->fullscreen)
                (void)restore_from_store(core, label, core.window_state->state_flags, saved);
        }
        return shown;
    });
}

Result<void> hide_window(const Window& w) {
    AppCore& core = w.app().core();
    std::string label = w.label();
    return on_ui_thread<Result<void>>(core.backend, [&core, label] {
        Backend& b = core.backend;
        auto now = b.window_geometry(label);
        if (now && now.value().visible) {
            core.note_window_placement(label);
            core.with_tracked(label, [](AppCore::TrackedWindow& t) { t.hidden = true; });
        }
        return b.window_op(label, WindowOp::Hide);
    });
}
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
    return on_ui_thread<Result<void>>(core.backend, [&core, label, flags] {
        std::optional<WindowPlacement> saved;
        core.with_tracked(label,
                          [&saved](AppCore::TrackedWindow& t) { saved = std::exchange(t.unrestored, std::nullopt); });
        return restore_from_store(core, label, flags, std::move(saved));
    });
}

void prevent_window_close(WindowEvent& event) { event.close_prevented = true; }

}  // namespace platform
