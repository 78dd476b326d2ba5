// The webview profile: where the client's windows keep cookies, site
// storage and the HTTP cache, and that only the user can read any of it.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "client_fixture.h"
#include "platform/fs.h"

namespace {

namespace fs = std::filesystem;
using tovel_test::ClientFixture;
using tovel_test::TempDir;

constexpr unsigned kMissing = 0xffff;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : kMissing;
}

// The process's umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

void make_dir(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
}

void make_file(const fs::path& path, const std::string& content, mode_t mode) {
    tovel_test::write_file(path, content);
    ::chmod(path.c_str(), mode);
}

using PlaceStep = std::function<void(const fs::path& place, const fs::path& elsewhere)>;
void nothing(const fs::path&, const fs::path&) {}

// What is in the place before the call (and `elsewhere`, where a link
// leads), the answer, and what else must hold afterwards.
struct PlaceCase {
    std::string what;
    mode_t umask;
    PlaceStep prepare;
    std::string error;  // empty: success
    PlaceStep after = nothing;
};

// Runs each case in a fresh folder: `make` on the place under the row's
// umask, then the row's answer and checks. A success leaves an entry of
// `kind` with exactly `mode` in the place.
void run_place_cases(const std::vector<PlaceCase>& cases, const fs::path& relative_place,
                     platform::Result<void> (*make)(const fs::path&), fs::file_type kind, unsigned mode) {
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir home;
        const auto place = home.path() / relative_place;
        const auto elsewhere = home.path() / "elsewhere";
        row.prepare(place, elsewhere);
        platform::Result<void> made = platform::success();
        {
            ScopedUmask mask(row.umask);
            made = make(place);
        }
        if (row.error.empty()) {
            ASSERT_TRUE(made.ok()) << made.error().display();
            EXPECT_EQ(fs::symlink_status(place).type(), kind);
            EXPECT_EQ(mode_of(place), mode);
        } else {
            ASSERT_FALSE(made.ok());
            EXPECT_EQ(made.error().display(), row.error);
        }
        row.after(place, elsewhere);
    }
}

TEST(PrivateFolder, IsTheOwnersAloneOrRefusedAsItIs) {
    // A missing parent is made private too.
    const PlaceStep parent_private = [](const fs::path& place, const fs::path&) {
        EXPECT_EQ(mode_of(place.parent_path()), 0700u);
    };
    const std::vector<PlaceCase> cases = {
        {"missing, with a missing parent", 022, nothing, "", parent_private},
        {"missing, under a umask that takes the owner's write", 0277,
         [](const fs::path& place, const fs::path&) { make_dir(place.parent_path(), 0755); }, ""},
        {"open to everyone, with a file in it", 022,
         [](const fs::path& place, const fs::path&) {
             make_dir(place, 0777);
             make_file(place / "kept", "kept", 0600);
         },
         "", [](const fs::path& place, const fs::path&) { EXPECT_EQ(tovel_test::read_file(place / "kept"), "kept"); }},
        {"a link to a folder open to others", 022,
         [](const fs::path& place, const fs::path& elsewhere) {
             make_dir(place.parent_path(), 0755);
             make_dir(elsewhere, 0755);
             fs::create_directory_symlink(elsewhere, place);
         },
         "it is a link, not a folder",
         [](const fs::path& place, const fs::path& elsewhere) {
             EXPECT_TRUE(fs::is_symlink(place));
             EXPECT_EQ(mode_of(elsewhere), 0755u) << "the link was followed";
         }},
        {"a file", 022,
         [](const fs::path& place, const fs::path&) {
             make_dir(place.parent_path(), 0755);
             make_file(place, "a file", 0644);
         },
         "it is not a folder", [](const fs::path& place, const fs::path&) { EXPECT_EQ(mode_of(place), 0644u); }},
    };
    run_place_cases(cases, fs::path("parent") / "webview", platform::make_private_dir, fs::file_type::directory, 0700);
}

TEST(PrivateFile, IsTheOwnersAloneWithItsContentOrRefusedAsItIs) {
    const PlaceStep empty = [](const fs::path& place, const fs::path&) { EXPECT_EQ(tovel_test::read_file(place), ""); };
    const std::vector<PlaceCase> cases = {
        {"missing", 022, nothing, "", empty},
        {"missing, under a umask that takes the owner's write", 0277, nothing, "", empty},
        {"readable by everyone", 022,
         [](const fs::path& place, const fs::path&) { make_file(place, "SQLite format 3", 0644); }, "",
         [](const fs::path& place, const fs::path&) { EXPECT_EQ(tovel_test::read_file(place), "SQLite format 3"); }},
        {"a link to a file others can read", 022,
         [](const fs::path& place, const fs::path& elsewhere) {
             make_file(elsewhere, "elsewhere", 0644);
             fs::create_symlink(elsewhere, place);
         },
         "it is a link, not a regular file",
         [](const fs::path&, const fs::path& elsewhere) {
             EXPECT_EQ(mode_of(elsewhere), 0644u) << "the link was followed";
             EXPECT_EQ(tovel_test::read_file(elsewhere), "elsewhere");
         }},
        {"a folder", 022, [](const fs::path& place, const fs::path&) { make_dir(place, 0755); },
         "it is not a regular file", [](const fs::path& place, const fs::path&) { EXPECT_EQ(mode_of(place), 0755u); }},
    };
    run_place_cases(cases, "cookies.sqlite", platform::make_private_file, fs::file_type::regular, 0600);
}

struct ProfileCase {
    std::string what;
    bool kept_folder_of_its_own;  // false: kept data shares the local folder, as on Windows
    std::string data_base;        // below the test's home
};

TEST(WebviewProfile, EveryWindowKeepsSiteDataInPrivateFoldersOfTheIdentifier) {
    const std::vector<ProfileCase> cases = {
        {"a folder for kept data", true, "data"},
        {"one local folder", false, "local"},
    };
    for (const auto& row : cases) {
        platform::sim::Config config;
        TempDir data;
        if (row.kept_folder_of_its_own) config.kept_data_dir = data.path();
        ClientFixture f(config);
        f.start();
        const fs::path data_dir =
            (row.kept_folder_of_its_own ? data.path() : f.home.path() / "local") / "org.tovel.desktop" / "webview";
        const fs::path cache_dir = f.home.path() / "local" / "org.tovel.desktop" / "webview";
        for (const char* label : {"main", "updater"}) {
            auto window = f.sim().window(label);
            ASSERT_TRUE(window.has_value()) << row.what << ": " << label;
            ASSERT_TRUE(window->spec.profile.has_value()) << row.what << ": " << label;
            EXPECT_EQ(window->spec.profile->data_dir, data_dir) << row.what << ": " << label;
            EXPECT_EQ(window->spec.profile->cache_dir, cache_dir) << row.what << ": " << label;
            EXPECT_EQ(window->spec.profile->cookie_store, data_dir / "cookies.sqlite") << row.what << ": " << label;
        }
        EXPECT_EQ(mode_of(data_dir), 0700u) << row.what;
        EXPECT_EQ(mode_of(cache_dir), 0700u) << row.what;
        EXPECT_EQ(mode_of(data_dir / "cookies.sqlite"), 0600u) << row.what;
        EXPECT_EQ(f.sim().stderr_text(), "") << row.what;
    }
}

TEST(WebviewProfile, APlaceThatCannotBeMadePrivateLeavesTheRunWithoutOneAndSaysWhyOnce) {
    TempDir data, elsewhere;
    make_dir(data.path() / "org.tovel.desktop", 0755);
    make_dir(elsewhere.path(), 0755);
    const auto place = data.path() / "org.tovel.desktop" / "webview";
    fs::create_directory_symlink(elsewhere.path(), place);
    platform::sim::Config config;
    config.kept_data_dir = data.path();
    ClientFixture f(config);
    f.start();
    // The windows are there all the same, with what sites store kept for
    // the run only.
    for (const char* label : {"main", "updater"}) {
        auto window = f.sim().window(label);
        ASSERT_TRUE(window.has_value()) << label;
        EXPECT_FALSE(window->spec.profile.has_value()) << label;
    }
    EXPECT_EQ(f.sim().stderr_text(), "the webview profile cannot be kept: " + place.string() +
                                         ": it is a link, not a folder; what sites store lasts for this run only\n");
    EXPECT_TRUE(fs::is_symlink(place));
    EXPECT_EQ(mode_of(elsewhere.path()), 0755u);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

}  // namespace
