#include "program.h"

namespace tovel_desktop {

// This build knows no command yet: the platform answers "not found".
bool handle_command(platform::Invocation&) { return false; }

}  // namespace tovel_desktop
