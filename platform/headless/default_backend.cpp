// The backend of a build made without a desktop toolkit: it can run nothing.
#include "platform/app.h"
#include "platform/backend.h"

namespace platform {

void install_default_backend() { fatal("tovel-desktop: this build has no desktop backend yet"); }

}  // namespace platform
