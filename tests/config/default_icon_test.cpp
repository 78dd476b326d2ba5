/*
 * Tests `read_default_window_icon` and `load_default_window_icon` against a fake `IconSource` that
 * plays the operating system and keeps books on every icon and bitmap it hands out. Each table
 * case shapes the fake: its metrics, a BGRA colour tile, a mask tile, missing pieces, and short or
 * failing reads. Both functions then run, each on a fresh fake. The check covers the size the icon
 * was loaded at, how often the mask was read, the RGBA image or the error, and that every handle
 * came back with bitmaps released before their icon. A second test drives the owner-type read
 * wrappers directly to show that unusable reads never reach the backend.
 */
#include "default_icon.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using platform::BitmapHandle;
using platform::IconHandle;
using platform::IconMetrics;
using Px = std::array<std::uint8_t, 4>;

// How the fake answers a bitmap read.
struct Read {
    bool fails = false;
    // With a value, the fake copies and reports only that many scan lines. For example,
    // `mask_lines(1)` on a 3×2 mask copies 12 bytes and returns 1.
    std::optional<std::uint32_t> lines;  // scan lines copied; empty: all that were asked
};

// Fills a width × height bitmap by repeating `tile` row by row from the top.
std::vector<std::uint8_t> tiled(const std::vector<Px>& tile, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out;
    // `std::size_t{width}` widens before the multiply. The index wraps over the tile, so a
    // one-pixel tile fills any size, and a six-pixel tile lays each pixel once over 3×2.
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        const Px& px = tile[i % tile.size()];
        out.insert(out.end(), px.begin(), px.end());
    }
    return out;
}

struct FakeConfig {
    IconMetrics metrics;
    std::vector<Px> color;  // BGRA tile
    std::vector<Px> mask;   // tile; only the first byte of each pixel matters
    bool has_icon = true;
    bool has_color = true;
    bool has_mask = true;
    Read color_read;
    Read mask_read;

    // Each builder copies the config and changes one field, so cases chain them onto `icon()`.
    FakeConfig without_icon() const { auto c = *this; c.has_icon = false; return c; }
    FakeConfig monochrome() const { auto c = *this; c.has_color = false; return c; }
    FakeConfig without_mask() const { auto c = *this; c.has_mask = false; return c; }
    FakeConfig color_lines(std::uint32_t n) const { auto c = *this; c.color_read.lines = n; return c; }
    FakeConfig color_fails() const { auto c = *this; c.color_read.fails = true; return c; }
    FakeConfig mask_lines(std::uint32_t n) const { auto c = *this; c.mask_read.lines = n; return c; }
    FakeConfig mask_fails() const { auto c = *this; c.mask_read.fails = true; return c; }
};

// Starts with icon, colour and mask all present and both reads copying every line.
FakeConfig icon(IconMetrics metrics, std::vector<Px> color, std::vector<Px> mask) {
    FakeConfig c;
    c.metrics = metrics;
    c.color = std::move(color);
    c.mask = std::move(mask);
    return c;
}

// Fixed, distinct handles let the fake tell colour reads from mask reads and count each handle's
// hand-outs.
constexpr IconHandle kIcon{0x70};
constexpr BitmapHandle kColor{0x11};
constexpr BitmapHandle kMask{0x12};

// Plays the operating system: the icon is "scaled" to whatever size it is
// loaded at, and every hand-out and hand-back is booked.
class FakeIconSource final : public platform::IconSource {
public:
    explicit FakeIconSource(FakeConfig config) : config_(std::move(config)) {}

    std::optional<std::uint16_t> loaded_id;
    std::int32_t loaded_width = 0;
    std::int32_t loaded_height = 0;
    int reads = 0;
    int mask_reads = 0;
    std::vector<std::string> problems;  // misuse seen by the fake
    // Each hand-out adds one and each release takes one away. A negative count is a double
    // release, and `expect_clean` wants every count back at zero.
    std::map<std::uintptr_t, int> icons_out;    // handle → times issued minus times released
    std::map<std::uintptr_t, int> bitmaps_out;

protected:
    IconMetrics do_default_icon_metrics() override { return config_.metrics; }

    std::optional<IconHandle> do_load_program_icon(std::uint16_t id, std::int32_t width,
                                                   std::int32_t height) override {
        // The requested id and size are recorded even when no icon exists, so cases can check the
        // load size on that path too.
        loaded_id = id;
        loaded_width = width;
        loaded_height = height;
        if (!config_.has_icon) return std::nullopt;
        ++icons_out[static_cast<std::uintptr_t>(kIcon)];
        return kIcon;
    }

    RawIconBitmaps do_icon_bitmaps(IconHandle icon) override {
        // Bitmaps may only be asked of the single live icon.
        if (icon != kIcon || icons_out[static_cast<std::uintptr_t>(kIcon)] != 1) {
            problems.push_back("bitmaps asked of an icon that is not live");
        }
        RawIconBitmaps raw;
        if (config_.has_color) {
            raw.color = kColor;
            ++bitmaps_out[static_cast<std::uintptr_t>(kColor)];
        }
        if (config_.has_mask) {
            raw.mask = kMask;
            ++bitmaps_out[static_cast<std::uintptr_t>(kMask)];
        }
        return raw;
    }

    std::optional<std::uint32_t> do_read_bitmap(BitmapHandle bitmap, std::uint32_t width, std::uint32_t height,
                                                std::span<std::uint8_t> out) override {
        if (bitmaps_out[static_cast<std::uintptr_t>(bitmap)] != 1) problems.push_back("read of a bitmap not live");
        if (width != static_cast<std::uint32_t>(loaded_width) || height != static_cast<std::uint32_t>(loaded_height)) {
            problems.push_back("read at a size other than the loaded one");
        }
        ++reads;
        const bool is_mask = bitmap == kMask;
        if (is_mask) ++mask_reads;
        const Read& how = is_mask ? config_.mask_read : config_.color_read;
        if (how.fails) return std::nullopt;
        // Rows past `lines` are not copied, so they keep whatever the caller's buffer held.
        const std::uint32_t lines = how.lines.value_or(height);
        const auto data = tiled(is_mask ? config_.mask : config_.color, width, height);
        // Copies `lines × width × 4` bytes into `out`. The owner wrapper's size check, shown in
        // the last test, is what keeps this within the buffer.
        std::memcpy(out.data(), data.data(), std::size_t{lines} * width * 4);
        return lines;
    }

    void delete_bitmap(BitmapHandle bitmap) noexcept override {
        if (--bitmaps_out[static_cast<std::uintptr_t>(bitmap)] < 0) problems.push_back("bitmap released twice");
    }

    // Any bitmap still out when the icon is destroyed is booked, so code under test must delete
    // bitmaps before destroying the icon.
    void destroy_icon(IconHandle icon) noexcept override {
        if (--icons_out[static_cast<std::uintptr_t>(icon)] < 0) problems.push_back("icon released twice");
        for (const auto& [handle, count] : bitmaps_out) {
            if (count > 0) problems.push_back("icon destroyed before its bitmaps");
        }
    }

private:
    FakeConfig config_;
};

struct Case {
    const char* name;
    FakeConfig fake;
    // The check expects a program-icon id only when this is non-zero.
    std::int32_t load_width;  // size the icon must be loaded at; 0 × 0: not loaded at all
    std::int32_t load_height;
    // Expected image (RGBA tile repeated over load_width × load_height), or
    // empty for no icon.
    std::optional<std::vector<Px>> image;
    std::string error;  // when set, the exact failure text
    int mask_reads;
};

// In BGRA order; read back as RGBA it becomes `{0x30, 0x20, 0x10, 0x40}`, with alpha unchanged.
const Px kOpaqueBlueish{0x10, 0x20, 0x30, 0x40};

std::vector<Case> cases() {
    // A mask first byte of 0 yields alpha 255, and any non-zero first byte yields alpha 0. In the
    // mask case, 0, 0xff, 0x01, 0, 0x80, 0 give 255, 0, 0, 255, 0, 255.
    const std::vector<Px> opaque_mask{{0, 0, 0, 0}};
    // Every alpha is 0, which makes the code fall back to the mask for transparency.
    const std::vector<Px> six_without_alpha{{1, 2, 3, 0},    {4, 5, 6, 0},    {7, 8, 9, 0},
                                            {10, 11, 12, 0}, {13, 14, 15, 0}, {16, 17, 18, 0}};
    // Each non-positive metric becomes 32 on its own, so `{24, -3}` loads at 24×32. A width of
    // 5000 is refused before any load. Short or failing colour reads fail. With a one-line mask
    // read on 3×2, the first row comes out opaque and the uncopied row comes out with alpha 0.
    return {
        {"metrics normal, loaded at the system size",
         icon({3, 2}, {kOpaqueBlueish}, opaque_mask),
         3, 2, std::vector<Px>{{0x30, 0x20, 0x10, 0x40}}, "", 0},
        {"metrics 0 become 32",
         icon({0, 0}, {kOpaqueBlueish}, opaque_mask),
         32, 32, std::vector<Px>{{0x30, 0x20, 0x10, 0x40}}, "", 0},
        {"negative metrics become 32",
         icon({-1, -48}, {kOpaqueBlueish}, opaque_mask),
         32, 32, std::vector<Px>{{0x30, 0x20, 0x10, 0x40}}, "", 0},
        {"each metric is replaced on its own",
         icon({24, -3}, {kOpaqueBlueish}, opaque_mask),
         24, 32, std::vector<Px>{{0x30, 0x20, 0x10, 0x40}}, "", 0},
        {"absurd metrics are refused before anything is loaded",
         icon({5000, 16}, {kOpaqueBlueish}, opaque_mask),
         0, 0, std::nullopt, "", 0},
        {"no icon resource",
         icon({16, 16}, {kOpaqueBlueish}, opaque_mask).without_icon(),
         16, 16, std::nullopt, "", 0},
        {"monochrome icon",
         icon({16, 16}, {kOpaqueBlueish}, opaque_mask).monochrome(),
         16, 16, std::nullopt, "monochrome icons are not supported", 0},
        {"colour read copies fewer lines than the height",
         icon({2, 2}, {kOpaqueBlueish}, opaque_mask).color_lines(1),
         2, 2, std::nullopt, "", 0},
        {"colour read fails",
         icon({2, 2}, {kOpaqueBlueish}, opaque_mask).color_fails(),
         2, 2, std::nullopt, "", 0},
        // One pixel of alpha 0 among others is a real alpha channel: kept,
        // and the mask (whose read would fail) is never looked at.
        {"alpha kept, mask not read",
         icon({2, 2}, {{1, 2, 3, 0x80}, {4, 5, 6, 0x00}, {7, 8, 9, 0xff}, {10, 11, 12, 0x01}}, {{0xff, 0, 0, 0}})
             .mask_fails(),
         2, 2, std::vector<Px>{{3, 2, 1, 0x80}, {6, 5, 4, 0x00}, {9, 8, 7, 0xff}, {12, 11, 10, 0x01}}, "", 0},
        {"blue-green-red-alpha becomes red-green-blue-alpha",
         icon({2, 1}, {{0xa1, 0xb2, 0xc3, 0xd4}, {0x01, 0xfe, 0x7f, 0x80}}, opaque_mask),
         2, 1, std::vector<Px>{{0xc3, 0xb2, 0xa1, 0xd4}, {0x7f, 0xfe, 0x01, 0x80}}, "", 0},
        // Only the mask's first byte decides: the others are set to show they
        // are ignored.
        {"all alpha 0: transparency from the mask",
         icon({3, 2}, six_without_alpha,
              {{0, 0xff, 0xff, 0xff}, {0xff, 0, 0, 0}, {0x01, 0, 0, 0},
               {0, 0, 0, 0}, {0x80, 0x80, 0x80, 0x80}, {0, 0x01, 0, 0}}),
         3, 2,
         std::vector<Px>{{3, 2, 1, 255}, {6, 5, 4, 0}, {9, 8, 7, 0}, {12, 11, 10, 255}, {15, 14, 13, 0}, {18, 17, 16, 255}},
         "", 1},
        {"all alpha 0: mask read shorter than the image",
         icon({3, 2}, six_without_alpha, opaque_mask).mask_lines(1),
         3, 2,
         std::vector<Px>{{3, 2, 1, 255}, {6, 5, 4, 255}, {9, 8, 7, 255}, {12, 11, 10, 0}, {15, 14, 13, 0}, {18, 17, 16, 0}},
         "", 1},
        {"all alpha 0: mask read fails",
         icon({2, 2}, {{1, 2, 3, 0}}, opaque_mask).mask_fails(),
         2, 2, std::nullopt, "", 1},
        {"all alpha 0: icon without a mask bitmap",
         icon({2, 2}, {{1, 2, 3, 0}}, opaque_mask).without_mask(),
         2, 2, std::nullopt, "", 0},
    };
}

void expect_clean(const FakeIconSource& fake, const std::string& name) {
    // Every misuse the fake saw, and every handle not returned, becomes a separate failure naming
    // the case.
    for (const auto& problem : fake.problems) ADD_FAILURE() << name << ": " << problem;
    for (const auto& [handle, count] : fake.icons_out) EXPECT_EQ(count, 0) << name << ": icon " << handle;
    for (const auto& [handle, count] : fake.bitmaps_out) EXPECT_EQ(count, 0) << name << ": bitmap " << handle;
}

void check(const Case& c) {
    SCOPED_TRACE(c.name);

    // Reading and loading use separate fresh fakes, so each call's handle books and counters stand
    // alone.
    FakeIconSource fake(c.fake);
    const tovel_desktop::IconResult result = tovel_desktop::read_default_window_icon(fake);
    expect_clean(fake, c.name);
    const bool loads = c.load_width != 0;
    // `loaded_id` stays empty when the metrics are refused before loading.
    EXPECT_EQ(fake.loaded_id, loads ? std::optional<std::uint16_t>{32512} : std::nullopt) << c.name;
    EXPECT_EQ(fake.loaded_width, c.load_width) << c.name;
    EXPECT_EQ(fake.loaded_height, c.load_height) << c.name;
    EXPECT_EQ(fake.mask_reads, c.mask_reads) << c.name;

    FakeIconSource again(c.fake);
    const std::optional<platform::RgbaImage> loaded = tovel_desktop::load_default_window_icon(again);
    expect_clean(again, c.name);

    // Every failure must carry a non-empty message, matched exactly only when the case gives one,
    // and must make the loading wrapper return nothing.
    if (!c.image) {
        const auto* error = std::get_if<tovel_desktop::IconError>(&result);
        ASSERT_NE(error, nullptr) << c.name << ": expected a failure";
        EXPECT_FALSE(error->message.empty()) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(error->message, c.error) << c.name;
        }
        EXPECT_FALSE(loaded.has_value()) << c.name;
        return;
    }
    const auto* image = std::get_if<platform::RgbaImage>(&result);
    ASSERT_NE(image, nullptr) << c.name << ": failed with "
                              << std::get<tovel_desktop::IconError>(result).message;
    const auto w = static_cast<std::uint32_t>(c.load_width);
    const auto h = static_cast<std::uint32_t>(c.load_height);
    EXPECT_EQ(image->width, w) << c.name;
    EXPECT_EQ(image->height, h) << c.name;
    // The expected bytes come from tiling the case's RGBA tile over the load size, the same way
    // the fake tiles its source.
    EXPECT_EQ(image->pixels, tiled(*c.image, w, h)) << c.name;
    ASSERT_TRUE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded->width, image->width) << c.name;
    EXPECT_EQ(loaded->height, image->height) << c.name;
    EXPECT_EQ(loaded->pixels, image->pixels) << c.name;
}

TEST(DefaultWindowIcon, Table) {
    for (const Case& c : cases()) check(c);
}

// The owner types are what a backend's reads go through, so a buffer that
// cannot hold the image must never reach the backend.
TEST(IconSource, RefusesReadsOutsideTheBuffer) {
    // A 4×3 icon needs 4 × 3 × 4 = 48 bytes for a full read.
    FakeIconSource fake(icon({4, 3}, {kOpaqueBlueish}, {{0, 0, 0, 0}}));
    {
        const platform::UniqueIcon loaded = fake.load_program_icon(platform::IconSource::kProgramIconId, 4, 3);
        ASSERT_TRUE(loaded);
        // `bitmaps` is declared after `loaded`, so it is destroyed first and the bitmaps go back
        // before the icon, the order the fake demands.
        const platform::IconBitmaps bitmaps = fake.icon_bitmaps(loaded);
        ASSERT_TRUE(bitmaps.color);

        // One byte short (47) must be refused, as must an empty bitmap owner, with neither
        // reaching the backend.
        std::vector<std::uint8_t> short_by_one(4 * 3 * 4 - 1);
        EXPECT_EQ(fake.read_bitmap(bitmaps.color, 4, 3, short_by_one), std::nullopt);
        std::vector<std::uint8_t> exact(4 * 3 * 4);
        EXPECT_EQ(fake.read_bitmap(platform::UniqueBitmap{}, 4, 3, exact), std::nullopt) << "empty owner";
        EXPECT_EQ(fake.reads, 0) << "a refused read reached the backend";
        // With exactly 48 bytes the read reaches the backend and reports all 3 lines.
        EXPECT_EQ(fake.read_bitmap(bitmaps.color, 4, 3, exact), std::optional<std::uint32_t>{3});
        EXPECT_EQ(fake.reads, 1);
    }
    // Once the block ends, the owners have released everything, so all handle counts are back at
    // zero.
    expect_clean(fake, "direct reads");
}

}  // namespace
