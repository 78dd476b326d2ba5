// The updater's flows after start-up.
#pragma once

#include "platform/app.h"

namespace tovel_desktop::updater {

// Installs the staged update, if any; with nothing staged it returns at once.
void restart_to_update(const platform::App& app);

}  // namespace tovel_desktop::updater
