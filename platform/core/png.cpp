/*
 * Decodes a PNG held in memory into 8-bit RGBA pixels with libspng, refusing images whose width,
 * height or decoded byte size exceed the caller's limits.
 */
#include "platform/png.h"

#include <spng.h>

#include <memory>
#include <string>

namespace platform {

Result<RgbaImage> decode_image_bytes(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    // spng_ctx_free releases the context on every return path.
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) return Error("out of memory");
    // Every libspng failure is reported as "invalid PNG: " followed by the library's text for the
    // code.
    auto fail = [](int code) { return Error(std::string("invalid PNG: ") + spng_strerror(code)); };
    if (int rc = spng_set_image_limits(ctx.get(), limits.max_width, limits.max_height)) return fail(rc);
    // Ancillary chunks (text, profiles) are not needed: keep their cost small.
    if (int rc = spng_set_chunk_limits(ctx.get(), 64 * 1024, 256 * 1024)) return fail(rc);
    if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return fail(rc);
    spng_ihdr header{};
    if (int rc = spng_get_ihdr(ctx.get(), &header)) return fail(rc);
    std::size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return fail(rc);
    // The decoded size is checked before any pixel memory is reserved.
    if (size > limits.max_decoded_bytes) return Error("invalid PNG: the image is larger than allowed");
    RgbaImage image;
    image.width = header.width;
    image.height = header.height;
    image.pixels.resize(size);
    // SPNG_DECODE_TRNS applies a tRNS chunk, so colour-keyed transparency shows up in the alpha
    // channel.
    if (int rc = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        return fail(rc);
    return image;
}

}  // namespace platform
