// The webview profile: where the client's windows keep cookies, site
// storage and the HTTP cache, and that only the user can read any of it.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <vector>

#include "client_fixture.h"
#include "core/webview_profile.h"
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


// --- A damaged cookie store ---------------------------------------------------------

// A database as SQLite writes one, of several pages: a table with rows that
// fill them.
std::string database_bytes() {
    TempDir dir;
    const auto path = dir.path() / "made.sqlite";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = "BEGIN; CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT);";
    for (int i = 0; i < 100; ++i)
        sql += "INSERT INTO moz_cookies (name, value) VALUES ('sid', '" + std::string(400, char('a' + i % 26)) + "');";
    sql += "COMMIT;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    return tovel_test::read_file(path);
}

struct StoreCase {
    std::string what;
    std::function<std::string(const std::string& database)> content;
    std::optional<std::string> damage;  // in SQLite's words; nothing: usable
};

const std::vector<StoreCase>& store_cases() {
    static const std::vector<StoreCase> cases = {
        {"an empty file, which is a new store", [](const std::string&) { return std::string(); }, std::nullopt},
        {"a database", [](const std::string& db) { return db; }, std::nullopt},
        {"text", [](const std::string&) { return std::string("not a database at all"); }, "file is not a database"},
        {"a page of zeros, as a write cut off before its data can leave",
         [](const std::string&) { return std::string(4096, '\0'); }, "file is not a database"},
        {"a database cut after its first page",
         [](const std::string& db) { return db.substr(0, 4096); }, "database disk image is malformed"},
        {"a database with a page of garbage",
         [](const std::string& db) {
             std::string damaged = db;
             damaged.replace(2 * 4096, 4096, std::string(4096, '\xff'));
             return damaged;
         },
         "database disk image is malformed"},
    };
    return cases;
}

TEST(CookieStore, IsDamagedWhenSQLiteCannotReadItAsADatabase) {
    const std::string database = database_bytes();
    ASSERT_GT(database.size(), 3u * 4096);
    for (const auto& row : store_cases()) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const auto store = dir.path() / "cookies.sqlite";
        make_file(store, row.content(database), 0600);
        EXPECT_EQ(platform::cookie_store_damage(store), row.damage);
        // Looking changes nothing, and leaves no journal.
        EXPECT_EQ(tovel_test::read_file(store), row.content(database));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(CookieStore, IsSetAsideWithItsJournalUnderAFreeNameNeverReplacingAnEarlierOne) {
    TempDir dir;
    const auto store = dir.path() / "cookies.sqlite";
    // 2026-01-02 03:04:05 UTC.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767323045));
    const std::string stamp = "cookies.sqlite.damaged-20260102T030405Z";
    // The first name is a store set aside before, the second is taken by a
    // journal of one.
    make_file(dir.path() / stamp, "earlier store", 0600);
    make_file(dir.path() / (stamp + "-2-journal"), "earlier journal", 0600);
    make_file(store, "damaged", 0600);
    make_file(dir.path() / "cookies.sqlite-journal", "its journal", 0600);

    auto aside = platform::set_aside_damaged_store(store, now);
    ASSERT_TRUE(aside.ok()) << aside.error().display();
    EXPECT_EQ(*aside, dir.path() / (stamp + "-3"));
    EXPECT_EQ(tovel_test::read_file(*aside), "damaged");
    EXPECT_EQ(mode_of(*aside), 0600u);
    EXPECT_EQ(tovel_test::read_file(dir.path() / (stamp + "-3-journal")), "its journal");
    EXPECT_FALSE(fs::exists(store));
    EXPECT_FALSE(fs::exists(dir.path() / "cookies.sqlite-journal"));
    EXPECT_EQ(tovel_test::read_file(dir.path() / stamp), "earlier store");
    EXPECT_EQ(tovel_test::read_file(dir.path() / (stamp + "-2-journal")), "earlier journal");
    EXPECT_FALSE(fs::exists(dir.path() / (stamp + "-2")));
}

TEST(WebviewProfile, ADamagedCookieStoreIsSetAsideWithOneLineAndANewOneStarts) {
    const std::string database = database_bytes();
    for (const auto& row : store_cases()) {
        SCOPED_TRACE(row.what);
        TempDir data;
        const auto folder = data.path() / "org.tovel.desktop" / "webview";
        make_dir(data.path() / "org.tovel.desktop", 0700);
        make_dir(folder, 0700);
        const auto store = folder / "cookies.sqlite";
        const std::string content = row.content(database);
        make_file(store, content, 0644);
        platform::sim::Config config;
        config.kept_data_dir = data.path();
        ClientFixture f(config);
        f.start();
        auto window = f.sim().window("main");
        ASSERT_TRUE(window.has_value());
        ASSERT_TRUE(window->spec.profile.has_value());
        EXPECT_EQ(window->spec.profile->cookie_store, store);
        EXPECT_EQ(mode_of(store), 0600u);
        std::vector<fs::path> others;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path() != store) others.push_back(entry.path());
        if (!row.damage) {
            EXPECT_EQ(tovel_test::read_file(store), content) << "a usable store was touched";
            EXPECT_TRUE(others.empty());
            EXPECT_EQ(f.sim().stderr_text(), "");
            continue;
        }
        EXPECT_EQ(tovel_test::read_file(store), "") << "no new store";
        ASSERT_EQ(others.size(), 1u);
        const auto aside = others[0];
        EXPECT_TRUE(std::regex_match(aside.filename().string(),
                                     std::regex(R"(cookies\.sqlite\.damaged-20\d\d[01]\d[0-3]\dT[0-2]\d[0-5]\d[0-6]\dZ)")))
            << aside;
        EXPECT_EQ(tovel_test::read_file(aside), content);
        EXPECT_EQ(mode_of(aside), 0600u);
        EXPECT_EQ(f.sim().stderr_text(), "the cookie store " + store.string() + " is damaged (" + *row.damage +
                                             "); it is kept as " + aside.string() + " and a new one is started\n");
    }
}

}  // namespace
