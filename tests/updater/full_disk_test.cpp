// A release that does not fit in the temporary folder, found by the start-up
// check: the folder is a small file system of its own, made in a private
// mount namespace, which fills while the installer is written or the archive
// extracted.
#include <sys/statvfs.h>

#include <cstdlib>

#include "flow_fixture.h"

namespace {

using tovel_test::Bytes;
using tovel_test::Flow;

// Set, to the small file system's folder, in the run of this test that
// goes on inside the namespace.
constexpr const char* kSmallTemp = "TOVEL_TEST_SMALL_TEMP";
constexpr const char* kSmallSize = "2m";
constexpr std::size_t kReleaseSize = 3u << 20;  // beyond the 2 MiB

// Bytes that no compression shrinks, so that the archive holds as much as it
// unpacks to.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed | 1u;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::uint64_t free_bytes(const std::filesystem::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

void release_does_not_fit(const std::filesystem::path& temp) {
    const std::uint64_t free_at_start = free_bytes(temp);
    ASSERT_GT(free_at_start, 0u);
    ASSERT_LT(free_at_start, kReleaseSize);
    const Bytes exe = tovel_test::fake_installer(2000);
    Bytes plain = tovel_test::to_bytes("MZ" + noise(kReleaseSize, 5));
    struct Row {
        const char* what;
        Bytes file;
    };
    const Row rows[] = {
        {"a plain installer", plain},
        {"an archive", tovel_test::make_zip(
                           {{"big.bin", noise(kReleaseSize, 9)}, {"setup.exe", std::string(exe.begin(), exe.end())}})},
        // The installer is written before the file that fills the disk.
        {"an archive whose installer comes first",
         tovel_test::make_zip(
             {{"setup.exe", std::string(exe.begin(), exe.end())}, {"big.bin", noise(kReleaseSize, 11)}})},
    };
    for (const auto& row : rows) {
        platform::sim::Config config;
        config.temp_dir = temp;
        Flow f(config);
        f.remember_server();
        f.publish("0.3.7", row.file);
        f.start();
        EXPECT_EQ(f.sim().stderr_text(), "startup update failed: No space left on device (os error 28)\n") << row.what;
        // Failed before the exit hook: nothing launched, the tray kept.
        EXPECT_TRUE(f.sim().lines("launch_installer").empty()) << row.what;
        EXPECT_TRUE(f.sim().lines("installer_launch_refusal").empty()) << row.what;
        EXPECT_TRUE(f.sim().lines("remove_tray_icons").empty()) << row.what;
        EXPECT_TRUE(f.sim().tray("tray").has_value()) << row.what;
        EXPECT_EQ(f.h.exit_code(), std::nullopt) << row.what;
        // And nothing of it is left to fill the disk.
        EXPECT_TRUE(f.update_folders().empty()) << row.what;
        EXPECT_EQ(free_bytes(temp), free_at_start) << row.what;
    }
}

TEST(FullDisk, AReleaseThatDoesNotFitFailsTheUpdateBeforeTheExitHook) {
    if (const char* small = std::getenv(kSmallTemp)) {
        release_does_not_fit(small);
        return;
    }
    // The file system is made in a namespace of its own, so that nothing of
    // it outlives the run, and this test runs again in there.
    tovel_test::TempDir mount_point;
    const std::string mount =
        std::string("mount -t tmpfs -o size=") + kSmallSize + ",mode=0700 tovel-small-temp \"$1\" || exit 77; ";
    auto probe = tovel_test::run_command(
        {"unshare", "--mount", "--propagation", "private", "sh", "-c", mount, "sh", mount_point.path().string()});
    if (probe.exit_code != 0)
        GTEST_SKIP() << "no small file system can be made here (a private mount namespace with a tmpfs needs "
                        "the right to mount): "
                     << probe.output;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec) << ec.message();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    auto run = tovel_test::run_command({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                        mount + std::string("export ") + kSmallTemp + "=\"$1\"; exec \"$2\" \"$3\"",
                                        "sh", mount_point.path().string(), self.string(), "--gtest_filter=" + name});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("SKIPPED"), std::string::npos) << run.output;
}

}  // namespace
