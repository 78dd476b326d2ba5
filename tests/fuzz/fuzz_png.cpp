// Picture bytes through the overlay decoder, with its default limits and
// with small ones. A decoded image must stay within the limits, hold
// width × height RGBA pixels, and have the size that libspng's own reading
// of the header gives; an image whose header names more than the limits
// must be refused.
#include <spng.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "platform/png.h"

namespace {

[[noreturn]] void finding() { std::abort(); }

// The header as libspng reads it with no limits of ours.
std::optional<spng_ihdr> header_of(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx || spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return std::nullopt;
    spng_ihdr header{};
    if (spng_get_ihdr(ctx.get(), &header)) return std::nullopt;
    return header;
}

void check(std::span<const std::uint8_t> bytes, const platform::ImageLimits& limits) {
    auto decoded = platform::decode_image_bytes(bytes, limits);
    const auto header = header_of(bytes);
    if (header && (header->width > limits.max_width || header->height > limits.max_height ||
                   std::uint64_t{header->width} * header->height * 4 > limits.max_decoded_bytes)) {
        if (decoded) finding();
        return;
    }
    if (!decoded) {
        if (decoded.error().message.empty()) finding();
        return;
    }
    // Nothing decodes without a header that libspng reads itself.
    if (!header) finding();
    const auto& image = decoded.value();
    if (image.width != header->width || image.height != header->height) finding();
    if (image.width == 0 || image.height == 0) finding();
    if (image.pixels.size() != std::size_t{image.width} * image.height * 4) finding();
    if (image.pixels.size() > limits.max_decoded_bytes) finding();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check(bytes, platform::ImageLimits{});
    check(bytes, platform::ImageLimits{16, 16, 16 * 16 * 4});
    check(bytes, platform::ImageLimits{64, 8, 100});
    return 0;
}
