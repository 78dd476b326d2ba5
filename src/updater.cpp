#include "updater.h"

#include "updater_state.h"

namespace tovel_desktop::updater {

// This build has no update check, so nothing is ever staged here.
void restart_to_update(const platform::App& app) {
    auto staged = platform::lookup_state<PendingUpdate>(app).staged.take();
    if (!staged) return;
}

}  // namespace tovel_desktop::updater
