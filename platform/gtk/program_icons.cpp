/*
 * Decodes the program's built-in PNG drawings into pixbufs and hands them out as plain numbers for
 * the icon source interface. Loading scales a drawing to the asked size, gives it an alpha channel
 * and files it under a new number. Asking for an icon's bitmaps files two more references to the
 * same pixbuf, one read as color and one as mask. Reading a bitmap copies its rows into the
 * caller's buffer. Both maps share one counter and one mutex, so icon and bitmap numbers never
 * clash.
 */
#include "gtk/program_icons.h"

#include "program_icon_data.h"

namespace platform::gtk {
namespace {

// The size the desktop shows window icons at in task lists and menus.
constexpr std::int32_t kIconSide = 32;

// Close runs even when the write failed, so the loader is always closed. The loader keeps the
// pixbuf it returns, hence the extra reference taken below.
GObjectPtr<GdkPixbuf> decode_png(std::span<const unsigned char> png) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return nullptr;
    bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    return GObjectPtr<GdkPixbuf>(pixbuf ? static_cast<GdkPixbuf*>(g_object_ref(pixbuf)) : nullptr);
}

}  // namespace

IconMetrics ProgramIcons::do_default_icon_metrics() { return {kIconSide, kIconSide}; }

std::optional<IconHandle> ProgramIcons::do_load_program_icon(std::uint16_t resource_id, std::int32_t width,
                                                             std::int32_t height) {
    // Only the one program icon is known; any other identifier, or a size of zero or less, yields
    // no icon.
    if (resource_id != kProgramIconId || width <= 0 || height <= 0) return std::nullopt;
    // The smallest drawing that is not smaller than asked, scaled to fit.
    auto source = decode_png(width <= 32 && height <= 32 ? icon_png_32() : icon_png_128());
    if (!source) return std::nullopt;
    GObjectPtr<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(source.get(), width, height, GDK_INTERP_HYPER));
    if (!scaled) return std::nullopt;
    // gdk_pixbuf_add_alpha returns a new pixbuf, and reset drops the old one. This keeps pixels at
    // four bytes each, which do_read_bitmap's x * 4 relies on.
    if (!gdk_pixbuf_get_has_alpha(scaled.get())) scaled.reset(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
    std::lock_guard lock(mutex_);
    auto id = next_++;
    icons_[id] = std::move(scaled);
    return IconHandle(id);
}

IconSource::RawIconBitmaps ProgramIcons::do_icon_bitmaps(IconHandle icon) {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(static_cast<std::uintptr_t>(icon));
    if (it == icons_.end()) return {};
    // Both numbers come from the counter icons also use. For example, with next_ at 5, color is 5
    // and mask is 6.
    auto color = next_++, mask = next_++;
    bitmaps_[color] = {GObjectPtr<GdkPixbuf>(static_cast<GdkPixbuf*>(g_object_ref(it->second.get()))), false};
    bitmaps_[mask] = {GObjectPtr<GdkPixbuf>(static_cast<GdkPixbuf*>(g_object_ref(it->second.get()))), true};
    return {BitmapHandle(color), BitmapHandle(mask)};
}

std::optional<std::uint32_t> ProgramIcons::do_read_bitmap(BitmapHandle bitmap, std::uint32_t width,
                                                          std::uint32_t height, std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    auto it = bitmaps_.find(static_cast<std::uintptr_t>(bitmap));
    if (it == bitmaps_.end()) return std::nullopt;
    GdkPixbuf* p = it->second.pixels.get();
    const auto w = static_cast<std::uint32_t>(gdk_pixbuf_get_width(p));
    const auto h = static_cast<std::uint32_t>(gdk_pixbuf_get_height(p));
    // The width must match exactly, but the height need not: a 32-row pixbuf read for 16 rows
    // copies 16 and returns 16. The out buffer must hold width × rows × 4 bytes.
    if (w != width) return std::nullopt;
    const std::uint32_t lines = std::min(h, height);
    const int stride = gdk_pixbuf_get_rowstride(p);
    const guint8* pixels = gdk_pixbuf_read_pixels(p);
    for (std::uint32_t y = 0; y < lines; ++y) {
        const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
        for (std::uint32_t x = 0; x < w; ++x) {
            const guint8* px = row + x * 4;
            std::uint8_t* o = out.data() + (std::size_t{y} * w + x) * 4;
            if (it->second.mask) {
                // An AND mask: 0 where the icon is drawn, white where it is not.
                const std::uint8_t v = px[3] == 0 ? 255 : 0;
                o[0] = o[1] = o[2] = v;
                o[3] = 0;
            } else {
                // Reorders the pixbuf's RGBA bytes into BGRA, keeping alpha as it is.
                o[0] = px[2];
                o[1] = px[1];
                o[2] = px[0];
                o[3] = px[3];
            }
        }
    }
    return lines;
}

void ProgramIcons::delete_bitmap(BitmapHandle bitmap) noexcept {
    std::lock_guard lock(mutex_);
    bitmaps_.erase(static_cast<std::uintptr_t>(bitmap));
}

// Bitmaps hold their own references, so destroying an icon leaves its bitmaps readable until they
// are deleted.
void ProgramIcons::destroy_icon(IconHandle icon) noexcept {
    std::lock_guard lock(mutex_);
    icons_.erase(static_cast<std::uintptr_t>(icon));
}

}  // namespace platform::gtk
