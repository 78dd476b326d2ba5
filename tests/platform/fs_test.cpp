// Files that must appear whole or not at all.
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "../support/test_files.h"

namespace {

using tovel_test::read_file;

std::size_t entries(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(WholeFileWrite, KeepsWhatHoldsTheNameAndLeavesNothingElse) {
    tovel_test::TempDir temp;
    const auto& folder = temp.path();
    auto path = folder / "0011223344556677.png";
    ASSERT_TRUE(platform::write_file_whole(path, "first").ok());
    EXPECT_EQ(read_file(path), "first");
    // A writer that comes second (two notifications with one picture) keeps
    // the file that is there.
    ASSERT_TRUE(platform::write_file_whole(path, "second").ok());
    EXPECT_EQ(read_file(path), "first");
    EXPECT_EQ(entries(folder), 1u);

    auto missing = platform::write_file_whole(folder / "absent" / "x.png", "bytes");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(entries(folder), 1u);
}

}  // namespace
