// Desktop notifications with pictures, and the unread badge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"

namespace tovel_desktop {

// At most `n` characters (Unicode scalar values) of `text`, with "…" after
// them when it cuts.
std::string truncate_chars(std::string_view text, std::size_t n);

// What a notification thread receives and then owns alone.
struct ToastRequest {
    std::string app_id;
    std::string title;  // already shortened
    std::string body;   // already shortened
    std::optional<std::string> picture;  // full path of the cached picture file
};

// The name of a picture in the cache: SipHash-1-3 with zero keys over the
// picture's length (8 bytes, little-endian) and its bytes, as 16 lower-case
// hexadecimal digits, then ".png".
std::string picture_file_name(std::span<const std::uint8_t> picture);

// The toast content for the Windows shell: two text lines and, with a
// picture, an image (on Windows 10 and later placed as the app logo, cropped
// to a circle).
std::string toast_xml(const ToastRequest& request, unsigned windows_major_version);

// Caches the picture (when it is usable), shortens the texts and shows the
// toast from a thread of its own. Never fails.
platform::Result<void> show_notification(const platform::App& app, std::string title, std::string body,
                                         std::optional<std::vector<std::uint8_t>> picture);
void notify_text(const platform::App& app, std::string_view title, std::string_view body);
void run_notification_thread(const platform::App& app, ToastRequest request);

// The tray tooltip for a number of unread mentions.
std::string badge_tooltip(std::string_view product_name, std::uint32_t count);
// The `set_badge` command: the main window's overlay icon and the tray tooltip.
void apply_badge(const platform::App& app, std::uint32_t count, const std::optional<std::vector<std::uint8_t>>& overlay);

}  // namespace tovel_desktop
