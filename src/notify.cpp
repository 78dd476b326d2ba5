#include "notify.h"

#include "main_window.h"
#include "platform/fs.h"
#include "platform/png.h"
#include "platform/services.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "siphash.h"

namespace tovel_desktop {
namespace {

constexpr std::size_t kTitleChars = 120;
constexpr std::size_t kBodyChars = 300;
constexpr std::size_t kMaxPictureBytes = 2'000'000;
constexpr std::size_t kMaxOverlayBytes = 65'536;

// The signature test looks at the first four bytes only.
bool starts_like_png(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47;
}

// The length of the UTF-8 sequence starting at `i`, 1 for a byte that starts
// none (it then counts as one character, as a replacement character would).
std::size_t sequence_length(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > text.size()) return 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// The picture's path in the cache, writing the file when nothing of that
// name exists yet; none when the picture cannot be used.
std::optional<std::string> cache_picture(const platform::App& app, const std::vector<std::uint8_t>& picture) {
    if (picture.size() < 4 || picture.size() > kMaxPictureBytes || !starts_like_png(picture)) return std::nullopt;
    std::string name = picture_file_name(picture);
    auto cache = platform::resolve_app_cache_dir(app);
    if (!cache) return std::nullopt;
    auto folder = *cache / "notification-pictures";
    if (!platform::create_dir_all(folder)) return std::nullopt;
    auto path = folder / name;
    // A file of that name is used as it is, whatever it holds.
    auto exists = platform::file_exists(path);
    if (!(exists.ok() && exists.value())) {
        std::string_view bytes(reinterpret_cast<const char*>(picture.data()), picture.size());
        // Never a cut-off file under the name: it would be used from then on.
        if (!platform::write_file_whole(path, bytes)) return std::nullopt;
    }
    return path.string();
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0, chars = 0;
    while (i < text.size() && chars < n) {
        i += sequence_length(text, i);
        ++chars;
    }
    if (i >= text.size()) return std::string(text);
    return std::string(text.substr(0, i)) + "\u2026";
}

std::string picture_file_name(std::span<const std::uint8_t> picture) {
    std::vector<std::uint8_t> message(8 + picture.size());
    std::uint64_t length = picture.size();
    for (int i = 0; i < 8; ++i) message[i] = static_cast<std::uint8_t>(length >> (8 * i));
    std::copy(picture.begin(), picture.end(), message.begin() + 8);
    std::uint64_t h = siphash13(0, 0, message);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) name[i] = kHex[h & 15];
    return name + ".png";
}

std::string toast_xml(const ToastRequest& request, unsigned windows_major_version) {
    std::string title = "<text id=\"1\">" + xml_escape(request.title) + "</text>";
    std::string body = "<text id=\"2\">" + xml_escape(request.body) + "</text>";
    std::string image;
    // The path goes into the source as it is: backslashes, nothing encoded.
    if (request.picture) image = "<image id=\"1\" src=\"" + xml_escape("file:///" + *request.picture) + "\" alt=\"\"";
    if (windows_major_version > 6) {
        if (!image.empty()) image += " placement=\"appLogoOverride\" hint-crop=\"circle\"";
        return "<toast><visual><binding template=\"ToastGeneric\">" + title + body +
               (image.empty() ? "" : image + "/>") + "</binding></visual></toast>";
    }
    std::string layout = request.picture ? "ToastImageAndText02" : "ToastText02";
    return "<toast><visual><binding template=\"" + layout + "\">" + (image.empty() ? "" : image + "/>") + title + body +
           "</binding></visual></toast>";
}

platform::Result<void> show_notification(const platform::App& app, std::string title, std::string body,
                                         std::optional<std::vector<std::uint8_t>> picture) {
    std::optional<std::string> picture_path;
    if (picture) picture_path = cache_picture(app, *picture);
    ToastRequest request{app.config().identifier, truncate_chars(title, kTitleChars), truncate_chars(body, kBodyChars),
                         std::move(picture_path)};
    platform::spawn_detached_thread(
        [app, request = std::move(request)]() mutable { run_notification_thread(app, std::move(request)); });
    return platform::success();
}

void notify_text(const platform::App& app, std::string_view title, std::string_view body) {
    (void)show_notification(app, std::string(title), std::string(body), std::nullopt);
}

void run_notification_thread(const platform::App& app, ToastRequest request) {
    // This build shows its toasts through the desktop's notification service,
    // which takes title, body and picture; the Windows content goes along.
    constexpr unsigned kWindowsVersion = 10;
    platform::ToastRequestData toast{request.app_id, request.title, request.body, request.picture,
                                     toast_xml(request, kWindowsVersion)};
    (void)platform::show_toast(app, toast);
}

std::string badge_tooltip(std::string_view product_name, std::uint32_t count) {
    std::string tooltip(product_name);
    if (count == 1) return tooltip + ": 1 unread mention";
    if (count > 1) return tooltip + ": " + std::to_string(count) + " unread mentions";
    return tooltip;
}

void apply_badge(const platform::App& app, std::uint32_t count, const std::optional<std::vector<std::uint8_t>>& overlay) {
    if (auto main = platform::get_webview_window(app, kMainWindow)) {
        std::optional<platform::RgbaImage> image;
        if (count != 0 && overlay && overlay->size() >= 4 && overlay->size() <= kMaxOverlayBytes &&
            starts_like_png(*overlay)) {
            if (auto decoded = platform::decode_image_bytes(*overlay)) image = std::move(decoded.value());
        }
        (void)platform::set_window_overlay_icon(*main, std::move(image));
    }
    if (auto tray = platform::find_tray_icon(app, "tray"))
        (void)platform::set_tray_tooltip(*tray, badge_tooltip(app.package().name, count));
}

}  // namespace tovel_desktop
