// Notifications with pictures, text shortening, the toast content, and the
// unread badge.
#include <spng.h>
#include <sys/resource.h>

#include <csignal>

#include "client_fixture.h"
#include "notify.h"
#include "siphash.h"

namespace {

using tovel_test::ClientFixture;
using Bytes = std::vector<std::uint8_t>;

TEST(SipHash, MatchesThePublishedSipHash24Vectors) {
    // Key 00 01 … 0f; messages 00 01 … (n-1) bytes long.
    Bytes key_message(16);
    for (int i = 0; i < 16; ++i) key_message[i] = static_cast<std::uint8_t>(i);
    const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
    EXPECT_EQ(tovel_desktop::siphash24(k0, k1, std::span(key_message.data(), 0)), 0x726fdb47dd0e0e31ull);
    // Covers an empty message and a 15-byte message.
    EXPECT_EQ(tovel_desktop::siphash24(k0, k1, std::span(key_message.data(), 15)), 0xa129ca6149be45e5ull);
}

TEST(SipHash, OneThreeWithZeroKeys) {
    // Values of an independent SipHash-1-3 with zero keys.
    struct Row {
        Bytes message;
        std::uint64_t hash;
    };
    Bytes counting(15);
    // Fifteen bytes give one full 8-byte block plus a 7-byte tail, and the 8-byte row gives
    // exactly one block.
    for (int i = 0; i < 15; ++i) counting[i] = static_cast<std::uint8_t>(i);
    const Row rows[] = {
        {{'a'}, 0x407448d2b89b1813ull},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 0x3f7b849c0b8e35eaull},
        {counting, 0xf30eb725bb91c9eaull},
    };
    for (const auto& row : rows) EXPECT_EQ(tovel_desktop::siphash13(0, 0, row.message), row.hash) << row.message.size();
}

TEST(PictureCache, NamesAPictureByItsLengthAndBytes) {
    struct Row {
        Bytes picture;
        const char* name;
    };
    Bytes hello = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    Bytes counting(64);
    for (int i = 0; i < 64; ++i) counting[i] = static_cast<std::uint8_t>(i);
    // Each name is 16 hex digits plus .png, computed from the picture's length and bytes.
    const Row rows[] = {
        {{0x89, 0x50, 0x4E, 0x47}, "458d048f87fc524a.png"},
        {hello, "846d8f5b292efb98.png"},
        {counting, "47ee413eb5b62e62.png"},
    };
    for (const auto& row : rows) EXPECT_EQ(tovel_desktop::picture_file_name(row.picture), row.name);
}

TEST(Truncation, CountsCharactersNotBytes) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character, four bytes
    struct Row {
        std::string text;
        std::size_t n;
        std::string expected;
    };
    // n is a limit in characters; longer text keeps n characters and gets an ellipsis, while text
    // of exactly n characters is unchanged. Three four-byte characters with n = 2 keep 8 bytes
    // plus the ellipsis.
    const Row rows[] = {
        {std::string(120, 'a'), 120, std::string(120, 'a')},
        {std::string(121, 'a'), 120, std::string(120, 'a') + "\u2026"},
        {std::string(300, 'b'), 300, std::string(300, 'b')},
        {std::string(301, 'b'), 300, std::string(300, 'b') + "\u2026"},
        {"", 120, ""},
        {emoji + emoji + emoji, 2, emoji + emoji + "\u2026"},
        {emoji + emoji, 2, emoji + emoji},
        {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t\u2026"},
    };
    for (const auto& row : rows) EXPECT_EQ(tovel_desktop::truncate_chars(row.text, row.n), row.expected) << row.text;
}

TEST(ToastContent, IsTheWindowsToastOfEachVersion) {
    // The title and body contain XML special characters so the test can check their escaping.
    tovel_desktop::ToastRequest with_picture{"org.tovel.desktop", "New <message>", "From \"Ann\" & co",
                                             "C:\\Users\\ann\\AppData\\Local\\org.tovel.desktop\\notification-pictures\\"
                                             "0011223344556677.png"};
    tovel_desktop::ToastRequest without_picture{"org.tovel.desktop", "Title", "Body", std::nullopt};
    // The second argument picks the layout: 10 gives ToastGeneric with the picture as a
    // circle-cropped app logo, while 6 gives the older ToastImageAndText02 or ToastText02
    // templates with the image first.
    EXPECT_EQ(tovel_desktop::toast_xml(with_picture, 10),
              "<toast><visual><binding template=\"ToastGeneric\"><text id=\"1\">New &lt;message&gt;</text>"
              "<text id=\"2\">From &quot;Ann&quot; &amp; co</text><image id=\"1\" src=\"file:///C:\\Users\\ann\\AppData\\"
              "Local\\org.tovel.desktop\\notification-pictures\\0011223344556677.png\" alt=\"\" "
              "placement=\"appLogoOverride\" hint-crop=\"circle\"/></binding></visual></toast>");
    EXPECT_EQ(tovel_desktop::toast_xml(with_picture, 6),
              "<toast><visual><binding template=\"ToastImageAndText02\"><image id=\"1\" src=\"file:///C:\\Users\\ann\\"
              "AppData\\Local\\org.tovel.desktop\\notification-pictures\\0011223344556677.png\" alt=\"\"/>"
              "<text id=\"1\">New &lt;message&gt;</text><text id=\"2\">From &quot;Ann&quot; &amp; co</text>"
              "</binding></visual></toast>");
    EXPECT_EQ(tovel_desktop::toast_xml(without_picture, 10),
              "<toast><visual><binding template=\"ToastGeneric\"><text id=\"1\">Title</text><text id=\"2\">Body</text>"
              "</binding></visual></toast>");
    EXPECT_EQ(tovel_desktop::toast_xml(without_picture, 6),
              "<toast><visual><binding template=\"ToastText02\"><text id=\"1\">Title</text><text id=\"2\">Body</text>"
              "</binding></visual></toast>");
}

Bytes png_signature_then(std::size_t total) {
    // Fills the buffer with 0x41, then overwrites up to four leading bytes with the PNG
    // signature's opening; min keeps the copy inside buffers shorter than four.
    Bytes b(total, 0x41);
    const std::uint8_t sig[] = {0x89, 0x50, 0x4E, 0x47};
    std::copy(sig, sig + std::min<std::size_t>(4, total), b.begin());
    return b;
}

std::filesystem::path pictures(const ClientFixture& f) {
    // The picture folder under the fixture's local data directory.
    return f.home.path() / "local" / "org.tovel.desktop" / "notification-pictures";
}

TEST(Notifications, CacheOnlyPicturesWithinTheLimits) {
    ClientFixture f;
    f.start();
    struct Row {
        const char* name;
        Bytes picture;
        bool kept;
    };
    Bytes not_png = png_signature_then(100);
    // Changing the first byte breaks the signature.
    not_png[0] = 0x88;
    // Limits: at least the 4 signature bytes and at most 2,000,000 bytes.
    const Row rows[] = {
        {"3 bytes", png_signature_then(3), false},
        {"the 4 signature bytes", png_signature_then(4), true},
        {"2,000,000 bytes", png_signature_then(2'000'000), true},
        {"2,000,001 bytes", png_signature_then(2'000'001), false},
        {"no signature", not_png, false},
    };
    for (const auto& row : rows) {
        // Every notification yields one toast, whether or not its picture is kept.
        auto before = f.sim().toasts().size();
        (void)tovel_desktop::show_notification(f.app(), "Title", "Body", row.picture);
        // Toasts are checked only after settle.
        f.h.settle();
        auto toasts = f.sim().toasts();
        ASSERT_EQ(toasts.size(), before + 1) << row.name;
        auto path = pictures(f) / tovel_desktop::picture_file_name(row.picture);
        EXPECT_EQ(toasts.back().picture_path.has_value(), row.kept) << row.name;
        EXPECT_EQ(std::filesystem::exists(path), row.kept) << row.name;
        if (row.kept) {
            EXPECT_EQ(*toasts.back().picture_path, path.string()) << row.name;
            // The cached file is exactly as long as the picture.
            EXPECT_EQ(tovel_test::read_file(path).size(), row.picture.size()) << row.name;
        }
        EXPECT_EQ(toasts.back().app_id, "org.tovel.desktop");
    }
}

TEST(Notifications, ReuseAFileOfTheSameNameUntouched) {
    ClientFixture f;
    f.start();
    Bytes picture = png_signature_then(50);
    auto path = pictures(f) / tovel_desktop::picture_file_name(picture);
    // A file already holds the picture's name but different contents.
    tovel_test::write_file(path, "something else");
    (void)tovel_desktop::show_notification(f.app(), "One", "", picture);
    (void)tovel_desktop::show_notification(f.app(), "Two", "", picture);
    f.h.settle();
    // A matching name is enough: the file is neither compared nor rewritten, and both toasts point
    // at it.
    EXPECT_EQ(tovel_test::read_file(path), "something else");
    auto toasts = f.sim().toasts();
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0].picture_path, path.string());
    EXPECT_EQ(toasts[1].picture_path, path.string());
}

// A write cut off part-way (here by a file-size limit, as a full disk would)
// leaves nothing under the picture's name, so the next notification with the
// same picture writes it whole instead of pointing at a broken file.
TEST(Notifications, ACutOffPictureWriteLeavesNoFileBehind) {
    tovel_test::TempDir home;
    platform::sim::Config config;
    // A private home shared by the death-test child and the parent, so both use the same folders.
    config.roaming_data_dir = home.path() / "roaming";
    config.local_data_dir = home.path() / "local";
    const Bytes picture = png_signature_then(300'000);
    const auto folder = home.path() / "local" / "org.tovel.desktop" / "notification-pictures";
    const auto path = folder / tovel_desktop::picture_file_name(picture);
    // Runs in the child: the 100,000-byte file-size limit makes the 300,000-byte write fail
    // part-way, and ignoring SIGXFSZ turns the signal into a write error instead of ending the
    // process.
    auto cut_off_write = [&] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 100'000;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
        ClientFixture f(config);
        f.start();
        (void)tovel_desktop::show_notification(f.app(), "Cut off", "", picture);
        f.h.settle();
        auto toasts = f.sim().toasts();
        bool without_picture = toasts.size() == 1 && !toasts[0].picture_path;
        // _Exit skips destructors and atexit, so the exit status alone reports whether the toast
        // had no picture and no file exists under the name.
        std::_Exit(without_picture && !std::filesystem::exists(path) ? 0 : 1);
    };
    EXPECT_EXIT(cut_off_write(), ::testing::ExitedWithCode(0), "");
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    // The folder exists but is empty, so no partial or temporary file was left.
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a temporary file was left behind";

    // Back in the parent with no size limit, the same picture is now written whole under its name.
    ClientFixture f(config);
    f.start();
    (void)tovel_desktop::show_notification(f.app(), "Whole", "", picture);
    f.h.settle();
    auto toasts = f.sim().toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].picture_path, path.string());
    EXPECT_EQ(tovel_test::read_file(path), std::string(picture.begin(), picture.end()));
}

TEST(Notifications, AnUnusableCacheFolderDropsOnlyThePicture) {
    platform::sim::Config config;
    ClientFixture f(config);
    // The cache folder's place is taken by a plain file.
    tovel_test::write_file(f.home.path() / "local" / "org.tovel.desktop", "a file");
    f.start();
    (void)tovel_desktop::show_notification(f.app(), std::string(121, 't'), std::string(301, 'b'), png_signature_then(10));
    f.h.settle();
    auto toasts = f.sim().toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_FALSE(toasts[0].picture_path.has_value());
    EXPECT_EQ(toasts[0].title, std::string(120, 't') + "\u2026");
    EXPECT_EQ(toasts[0].body, std::string(300, 'b') + "\u2026");
}

Bytes encode_png(std::uint32_t width, std::uint32_t height) {
    // Encodes a width by height, 8-bit RGBA image filled with 0x7F into an in-memory PNG with
    // libspng.
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx.get(), &ihdr);
    Bytes pixels(std::size_t{width} * height * 4, 0x7F);
    EXPECT_EQ(spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    std::size_t size = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(ctx.get(), &size, &error);
    // Copy the encoder's buffer out before releasing it with free.
    Bytes out(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
    std::free(buffer);
    return out;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // Bitwise CRC-32 with the reflected polynomial used by PNG; 0u - (crc & 1u) is all ones
        // when the low bit is set and zero otherwise.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid header announcing a bitmap far beyond any overlay.
Bytes png_declaring(std::uint32_t width, std::uint32_t height) {
    // The PNG signature, then the IHDR length of 13 and the chunk type.
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (auto v : {width, height})
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace 0.
    for (std::uint8_t b : {8, 6, 0, 0, 0}) out.push_back(b);
    // The CRC covers the chunk type and data, 4 + 13 = 17 bytes from offset 12; no image data or
    // end chunk follows.
    std::uint32_t crc = crc32(out.data() + 12, 17);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
    return out;
}

TEST(Badge, SetsTheOverlayAndTheTooltip) {
    ClientFixture f;
    f.start();
    Bytes small = encode_png(16, 16);
    Bytes padded = small;
    // 65,536 bytes is still accepted: zero padding after the end chunk decodes as the 16 by 16
    // image.
    padded.resize(65'536, 0);  // decoders stop at the end chunk
    Bytes too_big = small;
    too_big.resize(65'537, 0);
    Bytes broken = png_signature_then(200);
    struct Row {
        const char* name;
        std::uint32_t count;
        std::optional<Bytes> overlay;
        const char* overlay_line;
        const char* tooltip;
    };
    // A count of 0 clears the overlay even when one is given; 1 takes the singular and other
    // counts the plural; the largest uint32 prints in full; over 65,536 bytes, undecodable data or
    // huge declared dimensions give no overlay while the tooltip still updates.
    const Row rows[] = {
        {"count 0 with an overlay", 0, small, "set_window_overlay_icon main none", "Tovel"},
        {"count 1", 1, small, "set_window_overlay_icon main 16x16", "Tovel: 1 unread mention"},
        {"count 3 without overlay", 3, std::nullopt, "set_window_overlay_icon main none", "Tovel: 3 unread mentions"},
        {"largest count", 4294967295u, small, "set_window_overlay_icon main 16x16", "Tovel: 4294967295 unread mentions"},
        {"65,536 bytes", 2, padded, "set_window_overlay_icon main 16x16", "Tovel: 2 unread mentions"},
        {"65,537 bytes", 2, too_big, "set_window_overlay_icon main none", "Tovel: 2 unread mentions"},
        {"not decodable", 2, broken, "set_window_overlay_icon main none", "Tovel: 2 unread mentions"},
        {"enormous bitmap", 2, png_declaring(100000, 100000), "set_window_overlay_icon main none",
         "Tovel: 2 unread mentions"},
    };
    for (const auto& row : rows) {
        f.h.ui([&] { tovel_desktop::apply_badge(f.app(), row.count, row.overlay); });
        EXPECT_EQ(f.sim().lines("set_window_overlay_icon").back(), row.overlay_line) << row.name;
        EXPECT_EQ(f.sim().tray("tray")->tooltip, row.tooltip) << row.name;
    }
}

TEST(Badge, DoesWhatItCanWithoutWindowOrTray) {
    ClientFixture f;
    f.start();
    // Without the main window, apply_badge records no overlay yet still sets the tooltip.
    f.h.ui([&] { (void)platform::backend().window_op("main", platform::WindowOp::Destroy); });
    f.h.ui([&] { tovel_desktop::apply_badge(f.app(), 5, encode_png(8, 8)); });
    EXPECT_TRUE(f.sim().lines("set_window_overlay_icon").empty());
    EXPECT_EQ(f.sim().tray("tray")->tooltip, "Tovel: 5 unread mentions");
    // With the tray gone as well, apply_badge still runs and no tray comes back.
    f.h.ui([&] { platform::backend().remove_tray_icons(); });
    f.h.ui([&] { tovel_desktop::apply_badge(f.app(), 6, std::nullopt); });
    EXPECT_FALSE(f.sim().tray("tray").has_value());
}

}  // namespace
