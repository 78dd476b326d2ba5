// The application's webview profile: folders of its own under the
// identifier, private to the user before the webview writes a byte there.
#pragma once

#include <optional>

#include "platform/backend.h"
#include "platform/result.h"

namespace platform {

class AppCore;

// The profile below the folders for kept data and for caches (each joined
// with the identifier), made private: both folders 0700, the cookie store
// 0600. The error names what could not be used.
Result<WebviewProfile> prepare_webview_profile(const App& app);

// The profile every window of the run gets, prepared at the first call. When
// it cannot be prepared, standard error says why once, and the windows get
// none: what sites store then lasts for the run only, and nothing the user
// kept before is touched.
std::optional<WebviewProfile> shared_webview_profile(AppCore& core);

}  // namespace platform
