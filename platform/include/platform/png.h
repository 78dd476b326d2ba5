// PNG decoding, bounded so that a small file cannot ask for a huge bitmap.
#pragma once

#include <cstdint>
#include <span>

#include "platform/image.h"
#include "platform/result.h"

namespace platform {

struct ImageLimits {
    std::uint32_t max_width = 1024;
    std::uint32_t max_height = 1024;
    std::size_t max_decoded_bytes = 4 * 1024 * 1024;  // RGBA, 4 bytes a pixel
};

// Decodes a PNG file to 8-bit RGBA. An image larger than the limits is an
// error, decided from its header before any pixel memory is taken.
Result<RgbaImage> decode_image_bytes(std::span<const std::uint8_t> bytes, const ImageLimits& limits = {});

}  // namespace platform
