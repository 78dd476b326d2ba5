// The tray icon and its menu.
#pragma once

#include <string>

#include "platform/app.h"
#include "platform/result.h"
#include "platform/tray.h"

namespace tovel_desktop {

// Builds the seven menu entries (registering the restart entry as shared
// state on the way), the menu and the tray icon "tray".
platform::Result<void> build_tray(const platform::App& app);

void handle_tray_menu_event(const platform::App& app, const std::string& id);
void handle_tray_icon_event(const platform::TrayIcon& icon, const platform::TrayIconEvent& event);

}  // namespace tovel_desktop
