// Menus and the tray icon. The icon is a GtkStatusIcon (the XEmbed system
// tray): it reports each button's press and release, so a left click, a
// right click and double clicks arrive apart; the right button's release
// opens the menu.
#include "gtk/gtk_backend.h"
#include "gtk/x11_class.h"

// GtkStatusIcon and the menu calls used with it are deprecated in GTK 3; their warnings stay off
// from here to the matching end at the bottom of the file.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform::gtk {
namespace {

// What an item's activate handler needs. One is allocated per item and freed by the connection's
// destroy notify when the handler goes.
struct ItemTarget {
    GtkBackend* backend;
    std::uint64_t handle;
};

// GDK numbers the buttons 1 left, 2 middle, 3 right; any other button, such as a side button, is
// reported as Left.
MouseButton button_of(guint button) {
    switch (button) {
        case 2:
            return MouseButton::Middle;
        case 3:
            return MouseButton::Right;
        default:
            return MouseButton::Left;
    }
}

// Holds the tray's id rather than its entry, so an event for an icon that is no longer in trays_
// is dropped by the lookup in tray_mouse_event.
struct TrayTarget {
    GtkBackend* backend;
    std::string id;
};

// Returning TRUE stops GtkStatusIcon's own handling; the menu is opened by tray_mouse_event
// instead.
gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* target = static_cast<TrayTarget*>(data);
    target->backend->tray_mouse_event(target->id, event);
    return TRUE;
}

}  // namespace

// A handle already in items_ is replaced without an error; the old item's widget is then no longer
// reachable through items_.
Result<void> GtkBackend::create_menu_item(std::uint64_t handle, const std::string& id, const std::string& text,
                                          bool enabled) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    gtk_widget_set_sensitive(item, enabled);
    gtk_widget_show(item);
    MenuEntry entry{id, retain(item)};
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            // Only the handle is carried: menu_activated looks the item up again, so it reports
            // whatever id the handle holds at activation.
            auto* t = static_cast<ItemTarget*>(data);
            t->backend->menu_activated(t->handle);
        }),
        std::make_unique<ItemTarget>(ItemTarget{this, handle}).release(),
        [](gpointer data, GClosure*) { std::unique_ptr<ItemTarget> owner(static_cast<ItemTarget*>(data)); },
        GConnectFlags(0));
    items_[handle] = std::move(entry);
    return success();
}

// Stored with an empty id and no activate handler. set_menu_item_text refuses an empty id, and so
// refuses any separator.
Result<void> GtkBackend::create_menu_separator(std::uint64_t handle) {
    GtkWidget* item = gtk_separator_menu_item_new();
    gtk_widget_show(item);
    items_[handle] = MenuEntry{"", retain(item)};
    return success();
}

// Every handle is checked before any item moves, so a missing one leaves all menus as they were.
// For example, items {1, 2, 9} with 9 unknown fail, and items 1 and 2 stay in their current menus.
Result<void> GtkBackend::create_menu(std::uint64_t handle, const std::vector<std::uint64_t>& items) {
    for (auto h : items)
        if (!items_.contains(h)) return Error("menu item not found");
    auto menu = retain(gtk_menu_new());
    for (auto h : items) {
        GtkWidget* item = items_[h].widget.get();
        // An item lives in one menu at a time.
        if (GtkWidget* parent = gtk_widget_get_parent(item)) gtk_container_remove(GTK_CONTAINER(parent), item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), item);
    }
    // A trayed menu stays alive through the tray's own reference even when this handle is later
    // replaced.
    menus_[handle] = std::move(menu);
    return success();
}

Result<void> GtkBackend::set_menu_item_enabled(std::uint64_t handle, bool enabled) {
    auto it = items_.find(handle);
    if (it == items_.end()) return Error("menu item not found");
    gtk_widget_set_sensitive(it->second.widget.get(), enabled);
    return success();
}

Result<void> GtkBackend::set_menu_item_text(std::uint64_t handle, const std::string& text) {
    auto it = items_.find(handle);
    if (it == items_.end() || it->second.id.empty()) return Error("menu item not found");
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second.widget.get()), text.c_str());
    return success();
}

void GtkBackend::menu_activated(std::uint64_t handle) {
    auto it = items_.find(handle);
    if (it == items_.end() || !sink_) return;
    // Copied so the id stays valid should the sink's handler replace or erase this item.
    std::string id = it->second.id;
    sink_->menu_event(id);
}

Result<void> GtkBackend::create_tray_icon(const std::string& id, const std::optional<std::string>& tooltip,
                                          const std::optional<RgbaImage>& icon, std::optional<std::uint64_t> menu,
                                          bool menu_on_left_click) {
    if (trays_.contains(id)) return Error("a tray icon with id `" + id + "` already exists");
    TrayEntry entry;
    entry.icon = adopt(icon ? gtk_status_icon_new_from_pixbuf(pixbuf_from_rgba(*icon).get()) : gtk_status_icon_new());
    if (menu) {
        auto m = menus_.find(*menu);
        // Fails before the icon is shown; the new icon goes with the local entry.
        if (m == menus_.end()) return Error("menu not found");
        // The tray takes its own reference to the menu.
        entry.menu = retain(m->second.get());
    }
    entry.menu_on_left_click = menu_on_left_click;
    if (tooltip) gtk_status_icon_set_tooltip_text(entry.icon.get(), tooltip->c_str());
    // Without a tooltip, the id serves as the title.
    gtk_status_icon_set_title(entry.icon.get(), tooltip ? tooltip->c_str() : id.c_str());
    set_icon_window_class(entry.icon.get(), id);
    // Each signal gets its own TrayTarget, freed by its own destroy notify.
    for (const char* signal : {"button-press-event", "button-release-event"})
        g_signal_connect_data(
            entry.icon.get(), signal, G_CALLBACK(on_tray_button),
            std::make_unique<TrayTarget>(TrayTarget{this, id}).release(),
            [](gpointer data, GClosure*) { std::unique_ptr<TrayTarget> owner(static_cast<TrayTarget*>(data)); },
            GConnectFlags(0));
    gtk_status_icon_set_visible(entry.icon.get(), TRUE);
    trays_[id] = std::move(entry);
    return success();
}

void GtkBackend::tray_mouse_event(const std::string& id, GdkEventButton* event) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return;
    TrayIconEvent e;
    e.id = id;
    e.x = event->x_root;
    e.y = event->y_root;
    e.button = button_of(event->button);
    // A double click comes as GDK_2BUTTON_PRESS in addition to its second plain press, and its
    // state is left unset. Triple presses and other types are ignored.
    switch (event->type) {
        case GDK_BUTTON_PRESS:
            e.kind = TrayIconEvent::Kind::Click;
            e.state = MouseButtonState::Down;
            break;
        case GDK_BUTTON_RELEASE:
            e.kind = TrayIconEvent::Kind::Click;
            e.state = MouseButtonState::Up;
            break;
        case GDK_2BUTTON_PRESS:
            e.kind = TrayIconEvent::Kind::DoubleClick;
            break;
        default:
            return;
    }
    // The handler runs first; the menu, if any, opens after it.
    GObjectPtr<GtkWidget> menu = it->second.menu ? retain(it->second.menu.get()) : nullptr;
    const bool menu_on_left = it->second.menu_on_left_click;
    if (sink_) sink_->tray_event(e);
    // Only a release opens the menu. Button 3 always does; button 1 does only with
    // menu_on_left_click.
    const bool opens_menu =
        event->type == GDK_BUTTON_RELEASE && (event->button == 3 || (event->button == 1 && menu_on_left));
    if (menu && opens_menu) gtk_menu_popup_at_pointer(GTK_MENU(menu.get()), reinterpret_cast<GdkEvent*>(event));
}

bool GtkBackend::tray_icon_exists(const std::string& id) { return trays_.contains(id); }

Result<void> GtkBackend::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return Error("tray icon not found");
    gtk_status_icon_set_tooltip_text(it->second.icon.get(), tooltip.c_str());
    return success();
}

void GtkBackend::remove_tray_icons() {
    // Hidden before the entries are dropped, so each icon leaves the tray even if another
    // reference keeps it alive.
    for (auto& [id, entry] : trays_) gtk_status_icon_set_visible(entry.icon.get(), FALSE);
    trays_.clear();
    // Sent now: the process may end right after.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace platform::gtk

// Ends the deprecation region opened at the top of the file.
G_GNUC_END_IGNORE_DEPRECATIONS
