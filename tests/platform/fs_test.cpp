// Files that must appear whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/fs.h"

namespace {

std::filesystem::path fresh_folder() {
    std::random_device rd;
    auto path = std::filesystem::temp_directory_path() / ("tovel-fs-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
    return path;
}

std::string content(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t entries(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(WholeFileWrite, KeepsWhatHoldsTheNameAndLeavesNothingElse) {
    auto folder = fresh_folder();
    auto path = folder / "0011223344556677.png";
    ASSERT_TRUE(platform::write_file_whole(path, "first").ok());
    EXPECT_EQ(content(path), "first");
    // A writer that comes second (two notifications with one picture) keeps
    // the file that is there.
    ASSERT_TRUE(platform::write_file_whole(path, "second").ok());
    EXPECT_EQ(content(path), "first");
    EXPECT_EQ(entries(folder), 1u);

    auto missing = platform::write_file_whole(folder / "absent" / "x.png", "bytes");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(entries(folder), 1u);
    std::filesystem::remove_all(folder);
}

}  // namespace
