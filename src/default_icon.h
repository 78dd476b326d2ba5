// The default window icon: the program's own icon resource, read at the
// system's icon size and turned into an RGBA image for the windows and the
// tray.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/icon_source.h"

namespace tovel_desktop {

// Why the icon could not be read; a display text such as
// "monochrome icons are not supported".
struct IconError {
    std::string message;
};

using IconResult = std::variant<platform::RgbaImage, IconError>;

// Reads icon group 32512 of the program at the system's default icon size
// (32 × 32 where the system reports no usable size). Every handle the source
// gave out has been handed back by the time this returns, on either outcome.
IconResult read_default_window_icon(platform::IconSource& source);

// The same, for start-up: a failure only means that there is no default
// window icon, so its text is dropped.
std::optional<platform::RgbaImage> load_default_window_icon(platform::IconSource& source);

}  // namespace tovel_desktop
