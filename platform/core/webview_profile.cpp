#include "core/webview_profile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <memory>

#include "core/app_core.h"
#include "platform/fs.h"
#include "platform/services.h"

namespace platform {
namespace {

// Below each per-user folder of the application, beside its other files
// (the notification pictures share the cache folder).
constexpr const char* kProfileFolder = "webview";
constexpr const char* kCookieStore = "cookies.sqlite";
// What SQLite keeps beside a database, by its own naming; they belong to
// the database they lie beside, and go where it goes.
constexpr std::array<const char*, 3> kCompanions = {"-journal", "-wal", "-shm"};

Result<std::filesystem::path> private_folder(Result<std::filesystem::path> app_folder) {
    if (!app_folder) return app_folder.take_error();
    auto folder = *app_folder / kProfileFolder;
    if (auto made = make_private_dir(folder); !made) return Error(folder.string() + ": " + made.error().display());
    return folder;
}

struct DatabaseClose {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

bool lexists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    return path.string() + suffix;
}

// A rename that never replaces what has the new name: false when something
// has it. File systems without the no-replace flag get a hard link and an
// unlink, which refuse an existing name as well.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) return Error(os_error_text(errno));
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return Error(os_error_text(errno));
    }
    if (::unlink(from.c_str()) != 0) return Error(os_error_text(errno));
    return true;
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return std::string(text, n);
}

}  // namespace

std::optional<std::string> cookie_store_damage(const std::filesystem::path& store) {
    sqlite3* opened = nullptr;
    const int open_rc = sqlite3_open_v2(store.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
    std::unique_ptr<sqlite3, DatabaseClose> db(opened);
    if (open_rc != SQLITE_OK) return std::nullopt;
    // The first statement reads the header and the schema; the quick check
    // then reads every page, which for a cookie store takes a moment.
    std::string verdict;
    const int rc = sqlite3_exec(
        db.get(), "PRAGMA quick_check(1)",
        [](void* out, int columns, char** values, char**) {
            if (columns > 0 && values[0]) *static_cast<std::string*>(out) = values[0];
            return 0;
        },
        &verdict, nullptr);
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) return std::string(sqlite3_errstr(rc));
    if (rc != SQLITE_OK) return std::nullopt;
    if (verdict != "ok") return std::string(sqlite3_errstr(SQLITE_CORRUPT));
    return std::nullopt;
}

Result<std::filesystem::path> set_aside_damaged_store(const std::filesystem::path& store,
                                                      std::chrono::system_clock::time_point now) {
    const std::string base = store.filename().string() + ".damaged-" + utc_stamp(now);
    for (int n = 1; n <= 1000; ++n) {
        const auto aside = store.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        bool taken = lexists(aside);
        for (const char* suffix : kCompanions) taken = taken || lexists(with_suffix(aside, suffix));
        if (taken) continue;
        auto moved = rename_no_replace(store, aside);
        if (!moved) return moved.take_error();
        if (!*moved) continue;
        // Best effort: a journal left behind is one SQLite drops when it
        // finds the new store empty, so the store set aside is whole without
        // it or not at all.
        for (const char* suffix : kCompanions) {
            const auto companion = with_suffix(store, suffix);
            if (lexists(companion)) (void)rename_no_replace(companion, with_suffix(aside, suffix));
        }
        return aside;
    }
    return Error("every name for setting it aside is taken");
}

Result<WebviewProfile> prepare_webview_profile(const App& app) {
    auto data = private_folder(resolve_app_data_dir(app));
    if (!data) return data.take_error();
    auto cache = private_folder(resolve_app_cache_dir(app));
    if (!cache) return cache.take_error();
    // The store is made before the webview opens it, so that it never exists
    // with the umask's mode; SQLite gives its journal files the mode of the
    // database.
    auto store = *data / kCookieStore;
    if (auto made = make_private_file(store); !made) return Error(store.string() + ": " + made.error().display());
    // The webview writes the store without waiting for the disk, so a cut-off
    // write can leave what SQLite no longer reads; the webview would then
    // fail on it at every start, and the user would be logged out each time.
    // The store is kept for the user, under a name of its own.
    if (auto damage = cookie_store_damage(store)) {
        auto aside = set_aside_damaged_store(store, std::chrono::system_clock::now());
        if (!aside)
            return Error(store.string() + ": it is damaged (" + *damage + ") and cannot be set aside: " +
                         aside.error().display());
        if (auto made = make_private_file(store); !made) return Error(store.string() + ": " + made.error().display());
        print_to_stderr("the cookie store " + store.string() + " is damaged (" + *damage + "); it is kept as " +
                        aside->string() + " and a new one is started\n");
    }
    return WebviewProfile{*data, *cache, store};
}

std::optional<WebviewProfile> shared_webview_profile(AppCore& core) {
    std::call_once(core.profile_once, [&core] {
        auto profile = prepare_webview_profile(core.handle());
        if (profile) {
            core.profile = std::move(profile.value());
        } else {
            print_to_stderr("the webview profile cannot be kept: " + profile.error().display() +
                            "; what sites store lasts for this run only\n");
        }
    });
    return core.profile;
}

}  // namespace platform
