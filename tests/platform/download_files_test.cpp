// What a download does with files: the names it chooses, its partial file,
// and the move that never replaces a file, on a real folder.
#include "gtk/download_files.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/test_files.h"

namespace {

namespace dl = platform::gtk::downloads;
using namespace std::string_literals;

// The file names directly in folder, not recursing, as a sorted set so whole listings can be
// compared with EXPECT_EQ.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.insert(entry.path().filename());
    return out;
}

// Every result must fit NAME_MAX and be valid UTF-8. With a 300-byte stem, 251 'a' plus ".pdf"
// gives 255 bytes. "b", 200 euro signs and ".pdf" leave 250 bytes for the euros, so 83 whole
// characters (249 bytes) stay and none is split. "a." plus 300 'a' keeps its first 255 bytes,
// since its extension leaves no room.
TEST(DownloadNames, SuggestedNamesComeDownToPlainFileNames) {
    const std::string long_stem(300, 'a');
    // 100 three-byte characters, then the extension.
    std::string long_wide;
    // Each euro sign is three bytes in UTF-8, so long_wide is 300 bytes.
    for (int i = 0; i < 100; ++i) long_wide += "\u20ac";
    struct Row {
        const char* what;
        std::string suggested;
        std::string plain;
    } rows[] = {
        {"a plain name", "report.pdf", "report.pdf"},
        {"a folder part", "/etc/cron.d/report.pdf", "report.pdf"},
        {"a relative climb", "../../.bashrc", "bashrc"},
        {"a Windows folder part", "C:\\Users\\u\\report.pdf", "report.pdf"},
        {"a trailing slash", "report.pdf/", "download"},
        {"leading dots", "...hidden", "hidden"},
        {"dots alone", "..", "download"},
        {"empty", "", "download"},
        {"control characters", "re\tpo\nrt\x7f.pdf", "report.pdf"},
        {"a NUL inside", "report.pdf\0.exe"s, "report.pdf.exe"},
        {"C1 controls", "a\u0085b\u009f.txt", "ab.txt"},
        {"a right-to-left override", "invoice\u202efdp.exe", "invoicefdp.exe"},
        {"an isolate and marks", "\u2066a\u2069\u200e\u200fb", "ab"},
        {"nothing but controls", "\x01\x02", "download"},
        {"invalid UTF-8", "caf\xe9.txt", "caf\ufffd.txt"},
        {"UTF-8 kept", "r\u00e9sum\u00e9 \U0001f600.pdf", "r\u00e9sum\u00e9 \U0001f600.pdf"},
        {"dots after the folder part", "x/.../.y", "y"},
        {"too long: cut before the extension", long_stem + ".pdf", std::string(251, 'a') + ".pdf"},
        {"too long without an extension", long_stem, std::string(255, 'a')},
        {"too long, cut on a character boundary", std::string("b") + long_wide + long_wide + ".pdf",
         std::string("b") + long_wide.substr(0, 83 * 3) + ".pdf"},
        {"an extension that leaves no room", std::string("a.") + long_stem, std::string("a.") + std::string(253, 'a')},
    };
    for (const auto& row : rows) {
        const std::string plain = dl::plain_file_name(row.suggested);
        EXPECT_EQ(plain, row.plain) << row.what;
        // NAME_MAX bounds one path component, so any plain name must fit it.
        EXPECT_LE(plain.size(), std::size_t{NAME_MAX}) << row.what;
        EXPECT_TRUE(g_utf8_validate(plain.data(), static_cast<gssize>(plain.size()), nullptr)) << row.what;
    }
}

// Number 0 is the plain name itself. Any other number goes in as " (n)" before the last extension
// only, and a dot that is last or followed by a space begins no extension. For 251 'a' plus
// ".pdf", " (3)" takes 4 bytes, so the stem is cut to 247 to stay at 255.
TEST(DownloadNames, TakenNamesAreNumberedBeforeTheExtension) {
    const std::string long_stem(251, 'a');
    struct Row {
        const char* what;
        std::string plain;
        unsigned n;
        std::string name;
    } rows[] = {
        {"the name itself", "report.pdf", 0, "report.pdf"},
        {"the first other", "report.pdf", 1, "report (1).pdf"},
        {"a later one", "report.pdf", 12, "report (12).pdf"},
        {"no extension", "README", 2, "README (2)"},
        {"the last extension only", "data.tar.gz", 1, "data.tar (1).gz"},
        {"a trailing dot is no extension", "notes.", 1, "notes. (1)"},
        {"a dot before words is no extension", "Minutes. Final version", 1, "Minutes. Final version (1)"},
        {"cut to make room", long_stem + ".pdf", 3, std::string(247, 'a') + " (3).pdf"},
    };
    for (const auto& row : rows) {
        const dl::FileName name = dl::numbered_name(row.plain, row.n);
        EXPECT_EQ(name.shown, row.name) << row.what;
        // Under the default file-name encoding the shown and on-disk names match.
        EXPECT_EQ(name.on_disk, row.name) << row.what;
        EXPECT_LE(name.on_disk.size(), std::size_t{NAME_MAX}) << row.what;
    }
}

// Run on a thread of its own: GLib reads G_FILENAME_ENCODING once per
// thread, at the thread's first question about file names.
TEST(DownloadNames, TheFileSystemsEncodingBoundsTheLength) {
    ::setenv("G_FILENAME_ENCODING", "ISO-8859-1", 1);
    // "\u00e9" is one byte in Latin-1, so more of them fit than in UTF-8;
    // the euro sign is not in Latin-1 at all.
    std::string accents;
    // 300 é characters are 600 bytes in UTF-8, but only 300 in Latin-1.
    for (int i = 0; i < 300; ++i) accents += "\u00e9";
    // shown is the UTF-8 name, and on_disk the same name in the file system's encoding.
    struct Row {
        const char* what;
        std::string plain;
        unsigned n;
        std::string shown;
        std::string on_disk;
    };
    // The euro sign, which Latin-1 lacks, becomes "_" in both forms. The 255-byte limit counts
    // on-disk bytes: 251 é bytes plus ".txt", while shown keeps those 251 characters as 502 UTF-8
    // bytes.
    const std::vector<Row> rows = {
        {"Latin-1 bytes", "caf\u00e9.txt", 0, "caf\u00e9.txt", "caf\xe9.txt"},
        {"a character Latin-1 lacks", "5\u20ac.txt", 1, "5_ (1).txt", "5_ (1).txt"},
        {"one byte each on the disk", accents + ".txt", 0, accents.substr(0, 251 * 2) + ".txt",
         std::string(251, '\xe9') + ".txt"},
    };
    std::vector<dl::FileName> names;
    // All names are made and the thread joined before the variable is unset, so every row sees
    // Latin-1.
    std::thread([&] {
        for (const auto& row : rows) names.push_back(dl::numbered_name(row.plain, row.n));
    }).join();
    ::unsetenv("G_FILENAME_ENCODING");
    // Stops before indexing names if a row produced nothing.
    ASSERT_EQ(names.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(names[i].shown, rows[i].shown) << rows[i].what;
        EXPECT_EQ(names[i].on_disk, rows[i].on_disk) << rows[i].what;
    }
}

// An absolute named folder other than home is used as is. Otherwise the result is "Downloads"
// under home, and the root as home gives "/Downloads" with no doubled slash.
TEST(DownloadFolder, TheNamedFolderElseDownloadsInTheHomeFolder) {
    struct Row {
        const char* what;
        const char* named;
        const char* home;
        std::string folder;
    } rows[] = {
        {"named", "/home/u/Saved", "/home/u", "/home/u/Saved"},
        {"none named", nullptr, "/home/u", "/home/u/Downloads"},
        {"the home folder itself", "/home/u", "/home/u", "/home/u/Downloads"},
        {"the home folder with a slash", "/home/u/", "/home/u", "/home/u/Downloads"},
        {"a relative name", "Saved", "/home/u", "/home/u/Downloads"},
        {"the root as home", "/", "/", "/Downloads"},
    };
    for (const auto& row : rows) EXPECT_EQ(dl::download_folder(row.named, row.home), row.folder) << row.what;
}

// ensure_folder returns 0 or an errno value, makes every missing folder on the path, and accepts
// one that already exists.
TEST(DownloadFiles, AMissingFolderIsMadeAndAFileInItsPlaceRefused) {
    tovel_test::TempDir dir;
    const auto folder = dir.path() / "home" / "Downloads";
    // A fixed umask makes the 0755 mode checked below predictable; the old mask is restored after
    // the call.
    const mode_t mask = ::umask(022);
    EXPECT_EQ(dl::ensure_folder(folder), 0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(dl::ensure_folder(folder), 0);
    tovel_test::write_file(dir.path() / "file", "x");
    // An existing non-folder at the path is refused with ENOTDIR, not replaced.
    EXPECT_EQ(dl::ensure_folder(dir.path() / "file"), ENOTDIR);
}

// Each partial file gets a distinct, hidden, empty name. It is removed only while its path still
// holds the file it was created as, identified by inode.
TEST(DownloadFiles, PartialFilesAreHiddenNewAndRemovedOnlyWhileTheirOwn) {
    tovel_test::TempDir dir;
    const auto a = dl::create_partial_file(dir.path());
    const auto b = dl::create_partial_file(dir.path());
    ASSERT_TRUE(a.file && b.file) << a.error << " " << b.error;
    EXPECT_NE(a.file->path, b.file->path);
    for (const auto& p : {*a.file, *b.file}) {
        const auto name = std::filesystem::path(p.path).filename().string();
        EXPECT_EQ(name.front(), '.') << name;
        EXPECT_EQ(std::filesystem::file_size(p.path), 0u);
    }
    // Something else in its place since: left alone.
    const auto other = dir.path() / "other";
    tovel_test::write_file(other, "someone else's");
    // Renaming over the path puts a different inode there, so remove_partial_file refuses and the
    // content stays.
    ASSERT_EQ(::rename(other.c_str(), a.file->path.c_str()), 0);
    EXPECT_FALSE(dl::remove_partial_file(*a.file));
    EXPECT_EQ(tovel_test::read_file(a.file->path), "someone else's");
    // Taken as the partial file (what a toolkit that writes a new file and
    // renames it over the old one leaves), it is removed.
    auto replaced = *a.file;
    // identify_partial_file records the file now at the path, a new inode, after which removal
    // accepts it.
    EXPECT_TRUE(dl::identify_partial_file(replaced));
    EXPECT_NE(replaced.inode, a.file->inode);
    EXPECT_TRUE(dl::remove_partial_file(replaced));
    EXPECT_FALSE(std::filesystem::exists(a.file->path));
    // Nothing, a link or a folder there: not taken, and left alone.
    EXPECT_FALSE(dl::identify_partial_file(replaced));
    std::filesystem::create_symlink(dir.path() / "elsewhere", a.file->path);
    EXPECT_FALSE(dl::identify_partial_file(replaced));
    EXPECT_FALSE(dl::remove_partial_file(replaced));
    EXPECT_TRUE(std::filesystem::is_symlink(a.file->path));
    std::filesystem::remove(a.file->path);
    std::filesystem::create_directory(a.file->path);
    EXPECT_FALSE(dl::identify_partial_file(replaced));
    EXPECT_FALSE(dl::remove_partial_file(replaced));
    EXPECT_TRUE(std::filesystem::is_directory(a.file->path));
    // Its own: removed; gone already: nothing to do.
    EXPECT_TRUE(dl::remove_partial_file(*b.file));
    EXPECT_FALSE(std::filesystem::exists(b.file->path));
    // Removing an already-gone partial file reports success.
    EXPECT_TRUE(dl::remove_partial_file(*b.file));
    // A folder that cannot be written gets none.
    if (::geteuid() != 0) {
        const auto locked = dir.path() / "locked";
        std::filesystem::create_directory(locked);
        ::chmod(locked.c_str(), 0555);
        const auto refused = dl::create_partial_file(locked);
        EXPECT_FALSE(refused.file);
        EXPECT_EQ(refused.error, EACCES);
        EXPECT_TRUE(names_in(locked).empty());
    }
}

// Every method must fill the lowest free number, including a gap, and treat a folder or a dangling
// link by the name as taken. It must leave every existing file's content untouched.
TEST(DownloadFiles, AWholeDownloadTakesTheFirstFreeNameAndReplacesNothing) {
    struct Row {
        const char* what;
        std::set<std::string> taken;
        std::string name;
    } rows[] = {
        {"a free name", {}, "report.pdf"},
        {"the name taken", {"report.pdf"}, "report (1).pdf"},
        {"taken twice", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
        {"a gap is filled", {"report.pdf", "report (2).pdf"}, "report (1).pdf"},
        {"a folder by the name", {"report.pdf/"}, "report (1).pdf"},
        {"a dangling link by the name", {"report.pdf@"}, "report (1).pdf"},
    };
    // Each method runs every row in a fresh TempDir, so no row sees another's files.
    for (auto method : {dl::MoveMethod::Automatic, dl::MoveMethod::RenameNoReplace, dl::MoveMethod::LinkThenUnlink}) {
        for (const auto& row : rows) {
            const std::string what = std::string(row.what) + " (method " + std::to_string(int(method)) + ")";
            tovel_test::TempDir dir;
            std::set<std::string> before;
            // A trailing '/' makes the name a folder, and a trailing '@' a link to a missing
            // target; anything else is a file holding "the user's <name>".
            for (std::string name : row.taken) {
                if (name.back() == '/') {
                    name.pop_back();
                    std::filesystem::create_directory(dir.path() / name);
                } else if (name.back() == '@') {
                    name.pop_back();
                    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / name);
                } else {
                    tovel_test::write_file(dir.path() / name, "the user's " + name);
                }
                before.insert(name);
            }
            auto partial = dl::create_partial_file(dir.path());
            ASSERT_TRUE(partial.file) << what;
            tovel_test::write_file(partial.file->path, "whole");
            const auto moved = dl::move_to_free_name(*partial.file, dir.path(), "report.pdf", method);
            ASSERT_TRUE(moved.name) << what << ": " << moved.error;
            EXPECT_EQ(moved.name->on_disk, row.name) << what;
            EXPECT_EQ(tovel_test::read_file(dir.path() / row.name), "whole") << what;
            auto after = before;
            after.insert(row.name);
            // Exactly the old names plus the new one remain, so the partial file moved rather than
            // being copied.
            EXPECT_EQ(names_in(dir.path()), after) << what;
            for (const auto& name : before) {
                // symlink_status does not follow links, so only real files have their content
                // checked and the dangling link is skipped.
                if (std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.path() / name))) {
                    EXPECT_EQ(tovel_test::read_file(dir.path() / name), "the user's " + name) << what;
                }
            }
        }
    }
}

// A failed move returns its errno value and leaves the partial file at its path.
TEST(DownloadFiles, AMoveThatCannotBeMadeLeavesThePartialFile) {
    tovel_test::TempDir dir;
    auto partial = dl::create_partial_file(dir.path());
    ASSERT_TRUE(partial.file);
    tovel_test::write_file(dir.path() / "report.pdf", "the user's");
    // Every name it may try taken.
    tovel_test::write_file(dir.path() / "report (1).pdf", "the user's");
    // The limit argument 2 lets only "report.pdf" and "report (1).pdf" be tried; both are taken,
    // so the move fails with EEXIST.
    auto full = dl::move_to_free_name(*partial.file, dir.path(), "report.pdf", dl::MoveMethod::Automatic, 2);
    EXPECT_FALSE(full.name);
    EXPECT_EQ(full.error, EEXIST);
    // A folder that is not there.
    auto nowhere = dl::move_to_free_name(*partial.file, dir.path() / "gone", "report.pdf");
    EXPECT_FALSE(nowhere.name);
    EXPECT_EQ(nowhere.error, ENOENT);
    EXPECT_TRUE(std::filesystem::exists(partial.file->path));
    // The partial file and the two user files: nothing was added or removed.
    EXPECT_EQ(names_in(dir.path()).size(), 3u);
}

}  // namespace
