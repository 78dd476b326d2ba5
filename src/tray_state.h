#pragma once

#include "platform/tray.h"

namespace tovel_desktop::tray {

// The tray menu's "restart-to-update" entry, registered when the tray is
// built. The handle may be used from any thread; its operations run on the
// UI thread, so it needs no lock of its own.
struct RestartMenuItem {
    platform::MenuItem item;
};

}  // namespace tovel_desktop::tray
