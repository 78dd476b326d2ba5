#include "default_icon.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tovel_desktop {
namespace {

constexpr std::int32_t kFallbackIconSize = 32;

// Icon metrics are a few hundred pixels at most; anything past this is a
// broken report, and refusing it keeps the buffer size far from overflow.
constexpr std::int32_t kLargestIconSide = 4096;

std::int32_t usable_side(std::int32_t metric) { return metric > 0 ? metric : kFallbackIconSize; }

}  // namespace

IconResult read_default_window_icon(platform::IconSource& source) {
    const platform::IconMetrics metrics = source.default_icon_metrics();
    const std::int32_t width = usable_side(metrics.width);
    const std::int32_t height = usable_side(metrics.height);
    if (width > kLargestIconSide || height > kLargestIconSide) {
        return IconError{"the system's icon size is out of range"};
    }

    // Declaration order matters: the bitmaps are released before the icon
    // they came from, whichever return is taken.
    const platform::UniqueIcon icon = source.load_program_icon(platform::IconSource::kProgramIconId, width, height);
    if (!icon) return IconError{"the program's icon could not be loaded"};
    const platform::IconBitmaps bitmaps = source.icon_bitmaps(icon);
    if (!bitmaps.color) return IconError{"monochrome icons are not supported"};

    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    const std::size_t pixel_count = std::size_t{w} * h;
    std::vector<std::uint8_t> pixels(pixel_count * 4);

    const auto lines = source.read_bitmap(bitmaps.color, w, h, pixels);
    if (!lines || *lines < h) return IconError{"the icon's colour bitmap could not be read"};

    // An icon drawn without an alpha channel has all alpha bytes 0; its
    // transparency then lives only in the AND mask.
    bool has_alpha = false;
    for (std::size_t i = 0; i < pixel_count && !has_alpha; ++i) has_alpha = pixels[i * 4 + 3] != 0;
    if (!has_alpha) {
        std::vector<std::uint8_t> mask(pixel_count * 4);
        const auto mask_lines = source.read_bitmap(bitmaps.mask, w, h, mask);
        if (!mask_lines) return IconError{"the icon's mask bitmap could not be read"};
        const std::size_t masked = std::min(pixel_count, std::size_t{*mask_lines} * w);
        for (std::size_t i = 0; i < masked; ++i) pixels[i * 4 + 3] = mask[i * 4] == 0 ? 255 : 0;
    }

    for (std::size_t i = 0; i < pixel_count; ++i) std::swap(pixels[i * 4], pixels[i * 4 + 2]);

    return platform::RgbaImage{w, h, std::move(pixels)};
}

std::optional<platform::RgbaImage> load_default_window_icon(platform::IconSource& source) {
    IconResult result = read_default_window_icon(source);
    if (auto* image = std::get_if<platform::RgbaImage>(&result)) return std::move(*image);
    return std::nullopt;
}

}  // namespace tovel_desktop
