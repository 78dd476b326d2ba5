// The main window: revealing, focusing and repurposing it, and turning its
// close requests into hiding.
#pragma once

#include "platform/app.h"
#include "platform/result.h"
#include "platform/window.h"
#include "url/url.h"

namespace tovel_desktop {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kLaunchWindow = "updater";

// Size, position, maximized and fullscreen: never visibility or decorations.
inline constexpr std::uint32_t kPlacementFlags = platform::state_flags::size | platform::state_flags::position |
                                                 platform::state_flags::maximized |
                                                 platform::state_flags::fullscreen;

// Shows the main window at its saved placement, without native frame, focused.
void reveal_main_window(const platform::App& app);
// Brings the main window to the front from any state.
void focus_main_window(const platform::App& app);
// The origin of the embedded pages, parsed.
platform::url::Url local_app_url(const platform::App& app);
// Forgets the current server and shows the connect page in the main window.
platform::Result<void> show_connect_page(const platform::App& app);

}  // namespace tovel_desktop
