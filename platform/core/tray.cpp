/*
 * Creates tray menus, their items and tray icons, and changes them later, by running each backend
 * call on the UI thread through on_ui_thread and wrapping what it returns. Menu items and menus
 * take a number from the core's next_handle on the calling thread, and that number is how the
 * backend and later calls (enabling, retitling, building a menu from items) refer to them. Tray
 * icons are known by their string id instead; their two event callbacks go into the core's tray
 * table before the backend creates the icon, and are erased again if that fails.
 */
#include "platform/tray.h"

#include "core/app_core.h"

namespace platform {

Result<MenuItem> create_menu_item(const App& app, std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator) {
    (void)accelerator;  // no entry of this program carries one
    AppCore& core = app.core();
    // Taken on the calling thread, before the hop; the lambda captures it by value and the backend
    // records the item under it.
    std::uint64_t handle = core.next_handle();
    Backend& b = core.backend;
    // The App and the strings are captured by value, so the lambda holds its own copies whichever
    // thread runs it; only the backend is held by reference.
    return on_ui_thread<Result<MenuItem>>(b, [&b, app, handle, id, text, enabled]() -> Result<MenuItem> {
        if (auto r = b.create_menu_item(handle, id, text, enabled); !r) return r.take_error();
        return MenuItem(app, handle, id);
    });
}

Result<MenuItem> create_menu_separator(const App& app) {
    AppCore& core = app.core();
    std::uint64_t handle = core.next_handle();
    Backend& b = core.backend;
    return on_ui_thread<Result<MenuItem>>(b, [&b, app, handle]() -> Result<MenuItem> {
        if (auto r = b.create_menu_separator(handle); !r) return r.take_error();
        // A separator gets an empty id alongside its handle.
        return MenuItem(app, handle, "");
    });
}

Result<Menu> create_menu(const App& app, std::vector<MenuItem> items) {
    AppCore& core = app.core();
    std::uint64_t handle = core.next_handle();
    Backend& b = core.backend;
    std::vector<std::uint64_t> handles;
    // The backend receives only the items' handles, in the order given, while the Menu keeps the
    // MenuItem objects themselves.
    for (const auto& item : items) handles.push_back(item.handle());
    return on_ui_thread<Result<Menu>>(b, [&b, handle, handles, items]() -> Result<Menu> {
        if (auto r = b.create_menu(handle, handles); !r) return r.take_error();
        return Menu(handle, items);
    });
}

Result<void> set_menu_item_enabled(const MenuItem& item, bool enabled) {
    Backend& b = item.app().core().backend;
    std::uint64_t handle = item.handle();
    return on_ui_thread<Result<void>>(b, [&b, handle, enabled] { return b.set_menu_item_enabled(handle, enabled); });
}

Result<void> set_menu_item_text(const MenuItem& item, std::string text) {
    Backend& b = item.app().core().backend;
    std::uint64_t handle = item.handle();
    return on_ui_thread<Result<void>>(b, [&b, handle, text] { return b.set_menu_item_text(handle, text); });
}

TrayIconBuilder tray_builder(std::string id) {
    TrayIconBuilder builder;
    builder.id = std::move(id);
    return builder;
}

Result<TrayIcon> build_tray_icon(const App& app, TrayIconBuilder builder) {
    AppCore& core = app.core();
    Backend& b = core.backend;
    return on_ui_thread<Result<TrayIcon>>(b, [&core, &b, app, builder]() -> Result<TrayIcon> {
        // A duplicate id is refused before the tray table is touched, so the existing icon's
        // callbacks stay in place.
        if (b.tray_icon_exists(builder.id)) return Error("a tray icon with id `" + builder.id + "` already exists");
        std::optional<std::uint64_t> menu;
        if (builder.menu) menu = builder.menu->handle();
        {
            // The callbacks are in the table before the backend creates the icon, and the lock is
            // released before that call.
            std::lock_guard lock(core.mutex);
            core.trays[builder.id] = {builder.on_menu_event, builder.on_tray_icon_event};
        }
        if (auto r = b.create_tray_icon(builder.id, builder.tooltip, builder.icon, menu, builder.menu_on_left_click);
            !r) {
            std::lock_guard lock(core.mutex);
            core.trays.erase(builder.id);
            return r.take_error();
        }
        return TrayIcon(app, builder.id);
    });
}

std::optional<TrayIcon> find_tray_icon(const App& app, std::string_view id) {
    Backend& b = app.core().backend;
    std::string key(id);
    // Any error from the query is treated the same as no icon with that id.
    auto exists = on_ui_thread<Result<bool>>(b, [&b, key]() -> Result<bool> { return b.tray_icon_exists(key); });
    if (!exists.ok() || !exists.value()) return std::nullopt;
    return TrayIcon(app, key);
}

Result<void> set_tray_tooltip(const TrayIcon& icon, std::string tooltip) {
    Backend& b = icon.app().core().backend;
    std::string id = icon.id();
    return on_ui_thread<Result<void>>(b, [&b, id, tooltip] { return b.set_tray_tooltip(id, tooltip); });
}

}  // namespace platform
