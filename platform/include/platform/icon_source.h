// What the desktop backend offers for reading the program's own icon
// resource. On Windows this maps onto GetSystemMetrics, LoadImageW,
// GetIconInfo, GetDIBits, DeleteObject and DestroyIcon; elsewhere it is
// whatever the backend (or a test) makes of it.
//
// Every handle a source gives out comes wrapped in an owner that hands it
// back to the source when it goes out of scope, so a caller cannot leak a
// bitmap or an icon on an early return. Backends implement the protected
// virtual functions; callers use the public, non-virtual ones.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/image.h"

namespace platform {

// Opaque handle values; only the source that issued one knows its meaning.
enum class IconHandle : std::uintptr_t {};
enum class BitmapHandle : std::uintptr_t {};

// The system's default icon size. Either value may be 0 or negative when
// the system does not report one.
struct IconMetrics {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

class IconSource;

// Owns one bitmap of a source; deletes it on destruction. An empty owner
// stands for "no bitmap".
class UniqueBitmap {
public:
    UniqueBitmap() = default;
    UniqueBitmap(IconSource& source, BitmapHandle handle) : source_(&source), handle_(handle) {}
    UniqueBitmap(UniqueBitmap&& other) noexcept
        : source_(std::exchange(other.source_, nullptr)), handle_(other.handle_) {}
    UniqueBitmap& operator=(UniqueBitmap&& other) noexcept {
        if (this != &other) {
            reset();
            source_ = std::exchange(other.source_, nullptr);
            handle_ = other.handle_;
        }
        return *this;
    }
    UniqueBitmap(const UniqueBitmap&) = delete;
    UniqueBitmap& operator=(const UniqueBitmap&) = delete;
    ~UniqueBitmap() { reset(); }

    explicit operator bool() const { return source_ != nullptr; }
    BitmapHandle get() const { return handle_; }
    inline void reset() noexcept;

private:
    IconSource* source_ = nullptr;
    BitmapHandle handle_{};
};

// Owns one icon of a source; destroys it on destruction.
class UniqueIcon {
public:
    UniqueIcon() = default;
    UniqueIcon(IconSource& source, IconHandle handle) : source_(&source), handle_(handle) {}
    UniqueIcon(UniqueIcon&& other) noexcept : source_(std::exchange(other.source_, nullptr)), handle_(other.handle_) {}
    UniqueIcon& operator=(UniqueIcon&& other) noexcept {
        if (this != &other) {
            reset();
            source_ = std::exchange(other.source_, nullptr);
            handle_ = other.handle_;
        }
        return *this;
    }
    UniqueIcon(const UniqueIcon&) = delete;
    UniqueIcon& operator=(const UniqueIcon&) = delete;
    ~UniqueIcon() { reset(); }

    explicit operator bool() const { return source_ != nullptr; }
    IconHandle get() const { return handle_; }
    inline void reset() noexcept;

private:
    IconSource* source_ = nullptr;
    IconHandle handle_{};
};

// The two bitmaps behind an icon. `color` is empty for a monochrome icon
// (whose mask then carries both the AND and the XOR halves).
struct IconBitmaps {
    UniqueBitmap color;
    UniqueBitmap mask;
};

class IconSource {
public:
    // Icon group resource id that the program's own icon is stored under
    // (the id Windows also uses for its stock application icon).
    static constexpr std::uint16_t kProgramIconId = 32512;

    virtual ~IconSource() = default;

    IconMetrics default_icon_metrics() { return do_default_icon_metrics(); }

    // Loads icon group `resource_id` of the program's own module at the given
    // size in its default colours. Empty when there is no module handle or no
    // such icon.
    UniqueIcon load_program_icon(std::uint16_t resource_id, std::int32_t width, std::int32_t height) {
        if (auto handle = do_load_program_icon(resource_id, width, height)) return UniqueIcon(*this, *handle);
        return {};
    }

    IconBitmaps icon_bitmaps(const UniqueIcon& icon) {
        IconBitmaps out;
        if (!icon) return out;
        RawIconBitmaps raw = do_icon_bitmaps(icon.get());
        if (raw.color) out.color = UniqueBitmap(*this, *raw.color);
        if (raw.mask) out.mask = UniqueBitmap(*this, *raw.mask);
        return out;
    }

    // Reads `bitmap` as a top-down image of width × height pixels, 32 bits
    // each (blue, green, red, alpha), into `out`, which must hold
    // width × height × 4 bytes. Returns the number of scan lines copied
    // (possibly fewer than `height`), or nothing when the read failed
    // outright. A buffer too small for the image is refused before the
    // backend sees it.
    std::optional<std::uint32_t> read_bitmap(const UniqueBitmap& bitmap, std::uint32_t width, std::uint32_t height,
                                             std::span<std::uint8_t> out) {
        const std::uint64_t needed = std::uint64_t{width} * height * 4;
        if (!bitmap || out.size() < needed) return std::nullopt;
        return do_read_bitmap(bitmap.get(), width, height, out);
    }

protected:
    struct RawIconBitmaps {
        std::optional<BitmapHandle> color;
        std::optional<BitmapHandle> mask;
    };

    virtual IconMetrics do_default_icon_metrics() = 0;
    virtual std::optional<IconHandle> do_load_program_icon(std::uint16_t resource_id, std::int32_t width,
                                                           std::int32_t height) = 0;
    // Every handle returned here is handed back through delete_bitmap.
    virtual RawIconBitmaps do_icon_bitmaps(IconHandle icon) = 0;
    virtual std::optional<std::uint32_t> do_read_bitmap(BitmapHandle bitmap, std::uint32_t width, std::uint32_t height,
                                                        std::span<std::uint8_t> out) = 0;
    virtual void delete_bitmap(BitmapHandle bitmap) noexcept = 0;
    virtual void destroy_icon(IconHandle icon) noexcept = 0;

private:
    friend class UniqueBitmap;
    friend class UniqueIcon;
};

inline void UniqueBitmap::reset() noexcept {
    if (auto* source = std::exchange(source_, nullptr)) source->delete_bitmap(handle_);
}

inline void UniqueIcon::reset() noexcept {
    if (auto* source = std::exchange(source_, nullptr)) source->destroy_icon(handle_);
}

}  // namespace platform
