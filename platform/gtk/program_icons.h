// The program's own icons (icons/32x32.png and icons/128x128.png, built
// into the library) as the icon source the default-icon algorithm reads.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>
#include <mutex>

#include "gtk/gobject_ptr.h"
#include "platform/icon_source.h"

namespace platform::gtk {

class ProgramIcons final : public IconSource {
protected:
    IconMetrics do_default_icon_metrics() override;
    std::optional<IconHandle> do_load_program_icon(std::uint16_t resource_id, std::int32_t width,
                                                   std::int32_t height) override;
    RawIconBitmaps do_icon_bitmaps(IconHandle icon) override;
    std::optional<std::uint32_t> do_read_bitmap(BitmapHandle bitmap, std::uint32_t width, std::uint32_t height,
                                                std::span<std::uint8_t> out) override;
    void delete_bitmap(BitmapHandle bitmap) noexcept override;
    void destroy_icon(IconHandle icon) noexcept override;

private:
    struct Bitmap {
        GObjectPtr<GdkPixbuf> pixels;
        bool mask = false;  // the AND mask derived from the alpha channel
    };
    std::mutex mutex_;
    std::uintptr_t next_ = 1;
    std::map<std::uintptr_t, GObjectPtr<GdkPixbuf>> icons_;
    std::map<std::uintptr_t, Bitmap> bitmaps_;
};

}  // namespace platform::gtk
