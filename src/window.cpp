#include "program.h"

namespace tovel_desktop {

// Every window closes the platform's way in this build.
void handle_window_event(const platform::Window&, platform::WindowEvent&) {}

}  // namespace tovel_desktop
