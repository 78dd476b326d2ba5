// The application's webview profile: folders of its own under the
// identifier, private to the user before the webview writes a byte there.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/backend.h"
#include "platform/result.h"

namespace platform {

class AppCore;

// The profile below the folders for kept data and for caches (each joined
// with the identifier), made private: both folders 0700, the cookie store
// 0600. A cookie store that is damaged is set aside (one line on standard
// error says where) and a new one takes its place. The error names what
// could not be used.
Result<WebviewProfile> prepare_webview_profile(const App& app);

// Why SQLite cannot use the cookie store, in SQLite's words; nothing when
// it can, when the file is empty (a new store), and when the question
// cannot be answered now (the file is busy, or a journal is waiting for the
// webview to roll it back): only a store that would fail at every start
// counts as damaged.
std::optional<std::string> cookie_store_damage(const std::filesystem::path& store);

// Moves a damaged store, with the journal files SQLite keeps beside it, to
// a name of its own beside it: the store's name followed by ".damaged-" and
// the time in UTC (20260102T030405Z), and "-2", "-3"… when a store set
// aside before has that name; nothing there is ever replaced. The new path.
Result<std::filesystem::path> set_aside_damaged_store(const std::filesystem::path& store,
                                                      std::chrono::system_clock::time_point now);

// The profile every window of the run gets, prepared at the first call. When
// it cannot be prepared, standard error says why once, and the windows get
// none: what sites store then lasts for the run only, and nothing the user
// kept before is touched.
std::optional<WebviewProfile> shared_webview_profile(AppCore& core);

}  // namespace platform
