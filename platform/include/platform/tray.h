// Menus and the notification-area (tray) icon.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/image.h"
#include "platform/result.h"

namespace platform {

// A menu entry. Copyable and usable from any thread; its operations run on
// the UI thread.
class MenuItem {
public:
    MenuItem(App app, std::uint64_t handle, std::string id)
        : app_(std::move(app)), handle_(handle), id_(std::move(id)) {}
    const App& app() const { return app_; }
    std::uint64_t handle() const { return handle_; }
    const std::string& id() const { return id_; }  // empty for a separator

private:
    App app_;
    std::uint64_t handle_;
    std::string id_;
};

// Pairs the backend handle of a menu with the items it was built from, in their display order.
class Menu {
public:
    Menu(std::uint64_t handle, std::vector<MenuItem> items) : handle_(handle), items_(std::move(items)) {}
    std::uint64_t handle() const { return handle_; }
    const std::vector<MenuItem>& items() const { return items_; }

private:
    std::uint64_t handle_;
    std::vector<MenuItem> items_;
};

Result<MenuItem> create_menu_item(const App& app, std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator = std::nullopt);
Result<MenuItem> create_menu_separator(const App& app);
// Takes the items by value; each item's handle must already come from create_menu_item or
// create_menu_separator.
Result<Menu> create_menu(const App& app, std::vector<MenuItem> items);
Result<void> set_menu_item_enabled(const MenuItem& item, bool enabled);
Result<void> set_menu_item_text(const MenuItem& item, std::string text);

// Identified only by its id: find_tray_icon and set_tray_tooltip go through the id, so two icons
// built with one id name the same icon.
class TrayIcon {
public:
    TrayIcon(App app, std::string id) : app_(std::move(app)), id_(std::move(id)) {}
    const App& app() const { return app_; }
    const std::string& id() const { return id_; }

private:
    App app_;
    std::string id_;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Down, Up };

struct TrayIconEvent {
    // Only Click and DoubleClick fill `button`, and only Click fills `state`. For the other kinds
    // those fields keep their defaults.
    enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
    MouseButton button = MouseButton::Left;         // clicks and double clicks
    MouseButtonState state = MouseButtonState::Up;  // clicks
    std::string id;
    double x = 0, y = 0;
};

struct TrayIconBuilder {
    std::string id;
    std::optional<std::string> tooltip;
    std::optional<RgbaImage> icon;
    std::optional<Menu> menu;
    // Defaults to true, so the menu, when there is one, opens on a left click unless this is
    // turned off.
    bool menu_on_left_click = true;
    // Receives the id of the chosen MenuItem, the same id given to create_menu_item.
    std::function<void(const App&, const std::string& menu_id)> on_menu_event;
    std::function<void(const TrayIcon&, const TrayIconEvent&)> on_tray_icon_event;
};

// Starts a builder with the given id. Every other field keeps its default until the caller sets
// it.
TrayIconBuilder tray_builder(std::string id);
Result<TrayIcon> build_tray_icon(const App& app, TrayIconBuilder builder);
// Empty when no tray icon with that id exists.
std::optional<TrayIcon> find_tray_icon(const App& app, std::string_view id);
Result<void> set_tray_tooltip(const TrayIcon& icon, std::string tooltip);

}  // namespace platform
