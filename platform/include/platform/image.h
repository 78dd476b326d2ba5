#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// An RGBA bitmap: width × height × 4 bytes, row by row from the top, each
// pixel red, green, blue, alpha.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace platform
