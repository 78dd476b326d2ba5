// The default backend of programs linked without a desktop toolkit, such as
// the page tests' server of the embedded pages: they use the client's code
// but never open a window, so a start of the client on it ends at once.
#include "platform/app.h"
#include "platform/backend.h"

namespace platform {

void install_default_backend() {
    fatal(
        "tovel-desktop: this build has no desktop backend: it was made without a desktop toolkit and cannot open "
        "windows");
}

}  // namespace platform
