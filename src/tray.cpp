#include "main_window.h"
#include "platform/services.h"
#include "tray_menu.h"
#include "tray_state.h"
#include "updater.h"

namespace tovel_desktop {

platform::Result<void> build_tray(const platform::App& app) {
    const std::string& product = app.package().name;
    auto open = platform::create_menu_item(app, "open", "Open " + product, true);
    if (!open) return open.take_error();
    auto change = platform::create_menu_item(app, "change", "Change server\u2026", true);
    if (!change) return change.take_error();
    auto check = platform::create_menu_item(app, "check-updates", "Check for updates\u2026", true);
    if (!check) return check.take_error();
    auto restart = platform::create_menu_item(app, "restart-to-update", "No update waiting", false);
    if (!restart) return restart.take_error();
    // The updater enables and retitles this entry once a build is staged.
    platform::manage_state<tray::RestartMenuItem>(app, tray::RestartMenuItem{restart.value()});
    auto quit = platform::create_menu_item(app, "quit", "Quit " + product, true);
    if (!quit) return quit.take_error();
    auto first_separator = platform::create_menu_separator(app);
    if (!first_separator) return first_separator.take_error();
    auto second_separator = platform::create_menu_separator(app);
    if (!second_separator) return second_separator.take_error();

    auto menu = platform::create_menu(app, {open.value(), change.value(), first_separator.value(), check.value(),
                                            restart.value(), second_separator.value(), quit.value()});
    if (!menu) return menu.take_error();

    auto builder = platform::tray_builder("tray");
    builder.tooltip = product;
    builder.menu = menu.value();
    builder.menu_on_left_click = false;
    builder.on_menu_event = handle_tray_menu_event;
    builder.on_tray_icon_event = handle_tray_icon_event;
    if (app.default_window_icon()) builder.icon = *app.default_window_icon();
    auto icon = platform::build_tray_icon(app, std::move(builder));
    if (!icon) return icon.take_error();
    return platform::success();
}

void handle_tray_menu_event(const platform::App& app, const std::string& id) {
    if (id == "open") {
        focus_main_window(app);
    } else if (id == "change") {
        (void)show_connect_page(app);
    } else if (id == "check-updates") {
        // Each click is a check of its own, running beside any other.
        platform::spawn_async_task(app, [app] { updater::check_updates_now(app); });
    } else if (id == "restart-to-update") {
        // On the UI thread, to its end: the process ends there when the
        // installer starts.
        updater::restart_to_update(app);
    } else if (id == "quit") {
        platform::exit_app(app, 0);
    }
}

void handle_tray_icon_event(const platform::TrayIcon& icon, const platform::TrayIconEvent& event) {
    // A single left click comes as button down, then up; only the release
    // brings the window to the front.
    if (event.kind == platform::TrayIconEvent::Kind::Click && event.button == platform::MouseButton::Left &&
        event.state == platform::MouseButtonState::Up)
        focus_main_window(icon.app());
}

}  // namespace tovel_desktop
