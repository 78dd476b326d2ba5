#include "program.h"

namespace tovel_desktop {

// The windows, the tray and the background tasks are created here as they
// are built; this build creates none of them yet.
platform::Result<void> setup_app(const platform::App&) { return platform::success(); }

}  // namespace tovel_desktop
