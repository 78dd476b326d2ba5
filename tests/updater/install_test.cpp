// Installing a verified release on the simulator: the temporary folder and
// file, the exit hook's place, the command lines handed to the launch, the
// end of the process, and what a failed launch leaves behind.
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <regex>

#include "installer.h"
#include "updater_support.h"

namespace {

using namespace tovel_desktop::updater;
using tovel_test::Bytes;
using tovel_test::SigningKey;
using tovel_test::TempDir;

// Leading bytes that msi_file puts first, so the installer treats the file as an MSI package:
// written as .msi and started through msiexec.
const Bytes kMsiSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// An MSI-marked file of 8 + 4000 bytes; the counter is cut to a byte, so its values cycle through
// 0 to 255.
Bytes msi_file() {
    Bytes b = kMsiSignature;
    for (int i = 0; i < 4000; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

// Every regular file under root, sorted so comparisons do not depend on directory order.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Only the direct children of root, unsorted; callers use it for counts and single-entry checks.
std::vector<std::filesystem::path> folders_in(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(root)) out.push_back(e.path());
    return out;
}

// Everything below `root`, folders included, by name below it.
std::vector<std::string> entries_under(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        out.push_back(std::filesystem::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// What a failed try left in the temporary folder: nothing at all, or one
// update folder holding exactly `kept`.
void expect_left_behind(const std::filesystem::path& temp, const std::vector<std::string>& kept, const char* what) {
    // Top-level entries of the temporary folder; kept lists the exact sorted contents expected in
    // the single update folder.
    auto folders = folders_in(temp);
    if (kept.empty()) {
        EXPECT_TRUE(folders.empty()) << what;
        return;
    }
    ASSERT_EQ(folders.size(), 1u) << what;
    EXPECT_EQ(entries_under(folders[0]), kept) << what;
}

// The names of the archive entries are read the same in every locale; the
// tests that extract run in the C locale, as a service started without LANG
// does.
class CLocale {
public:
    // Saves the current locale's name, switches to C, and restores the saved name on destruction;
    // copying is deleted so the restore happens once.
    CLocale() : saved_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "C"); }
    ~CLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;

private:
    // A copy of the name, since the pointer setlocale returns may be overwritten by the next call.
    std::string saved_;
};

// Fixture for one install_update_package call: a temporary folder handed to the simulator, a
// signing key, and a record of each exit-hook call and the files present when it ran.
struct Install {
    // Declared before h, so it already exists when h's constructor reads its path; members are
    // built in declaration order.
    TempDir temp;
    platform::sim::Harness h;
    SigningKey key;
    int hook_calls = 0;
    std::vector<std::filesystem::path> files_at_hook;

    // The default launch result is 42, which the rows treat as a launch that works; temp_known
    // false leaves the simulator without a temporary folder.
    explicit Install(int launch_result = 42, bool temp_known = true) : h(config(temp, launch_result, temp_known)) {}
    // Takes a full config and only fills in the temporary folder.
    explicit Install(platform::sim::Config c) : h(with_temp(temp, std::move(c))) {}

    static platform::sim::Config config(const TempDir& temp, int launch_result, bool temp_known) {
        platform::sim::Config c;
        if (temp_known) c.temp_dir = temp.path();
        c.installer_launch_result = launch_result;
        return c;
    }
    static platform::sim::Config with_temp(const TempDir& temp, platform::sim::Config c) {
        c.temp_dir = temp.path();
        return c;
    }

    // A 0.3.7 release signed by this fixture's key over the given bytes, whose exit hook counts
    // its calls and snapshots the temporary tree.
    OfferedRelease release_for(const Bytes& bytes, std::vector<std::string> args = {"tovel-desktop"}) {
        OfferedRelease r;
        r.version = "0.3.7";
        r.app_name = "Tovel";
        r.public_key = key.public_key_base64();
        r.signature = key.sign(bytes);
        r.process_args = std::move(args);
        // The hook captures this, so the release must not outlive the fixture.
        r.on_before_exit = [this] {
            ++hook_calls;
            files_at_hook = files_under(temp.path());
        };
        return r;
    }

    // "exit 0" when the process ended, else the error's text.
    std::string run(const OfferedRelease& release, const Bytes& bytes) {
        try {
            auto r = install_update_package(release, bytes);
            return r ? "returned" : r.error().message;
        } catch (const platform::sim::ProcessExit& e) {
            return "exit " + std::to_string(e.code);
        }
    }

    // Simulator log lines of actual launches, and of the refusal check made before one.
    std::vector<std::string> launches() { return h.sim().lines("launch_installer"); }
    std::vector<std::string> launch_checks() { return h.sim().lines("installer_launch_refusal"); }
};

// Permission bits only; stat's result is not checked, so a missing path reads as 0.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// A plain installer lands in a folder named Tovel-0.3.7-updater-XXXXXX (six alphanumerics, mode
// 0700) as a file of mode 0600. The hook runs once, then the launch passes the link quoted after
// /ARGS, and the process exits 0.
TEST(Install, AnNsisInstallerIsWrittenThenStartedWithTheRelaunchArguments) {
    Install in;
    const Bytes file = tovel_test::fake_installer(5000);
    auto release = in.release_for(file, {"tovel-desktop", "tovel://auth?code=abcdefghijklmnop/q&state=x"});
    EXPECT_EQ(in.run(release, file), "exit 0");

    auto folders = folders_in(in.temp.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("Tovel-0\\.3\\.7-updater-[A-Za-z0-9]{6}")))
        << folders[0];
    EXPECT_EQ(mode_of(folders[0]), 0700u);
    const auto installer = folders[0] / "Tovel-0.3.7-installer.exe";
    EXPECT_EQ(tovel_test::read_file(installer), std::string(file.begin(), file.end()));
    EXPECT_EQ(mode_of(installer), 0600u);
    // The hook ran once, with the installer already in place.
    EXPECT_EQ(in.hook_calls, 1);
    // Only the installer existed when the hook ran, so the file is written before the hook.
    EXPECT_EQ(in.files_at_hook, std::vector<std::filesystem::path>{installer});
    EXPECT_EQ(in.launches(),
              std::vector<std::string>{"launch_installer " + installer.string() +
                                       " /P /UPDATE /R /ARGS \"tovel://auth?code=abcdefghijklmnop/q&state=x\""});
    EXPECT_EQ(in.h.exit_code(), 0);
}

// With SYSTEMROOT set, msiexec's path is built under it, C:\Windows\System32\msiexec.exe; without
// it the bare name is used. LAUNCHAPPARGS is empty since only the program name was given.
TEST(Install, AnMsiPackageIsStartedThroughMsiexec) {
    for (const char* root : {"C:\\Windows", static_cast<const char*>(nullptr)}) {
        if (root)
            ::setenv("SYSTEMROOT", root, 1);
        else
            ::unsetenv("SYSTEMROOT");
        Install in;
        const Bytes file = msi_file();
        EXPECT_EQ(in.run(in.release_for(file), file), "exit 0");
        auto folders = folders_in(in.temp.path());
        ASSERT_EQ(folders.size(), 1u);
        const auto package = folders[0] / "Tovel-0.3.7-installer.msi";
        EXPECT_EQ(tovel_test::read_file(package).size(), file.size());
        const std::string msiexec = root ? "C:\\Windows\\System32\\msiexec.exe" : "msiexec.exe";
        EXPECT_EQ(in.launches(), std::vector<std::string>{"launch_installer " + msiexec + " /i \"" + package.string() +
                                                          "\" /passive /promptrestart AUTOLAUNCHAPP=True "
                                                          "LAUNCHAPPARGS=\"\""})
            << (root ? root : "no SYSTEMROOT");
    }
    ::unsetenv("SYSTEMROOT");
}

// Each row pairs a failing launch result with its error text. The hook still ran once, the folder
// is removed, and the process keeps running.
TEST(Install, AFailedLaunchDeletesTheWrittenInstallerAndSaysWhy) {
    const std::pair<int, const char*> rows[] = {
        {31, "no application is associated with the installer"},
        {2, "The system cannot find the file specified. (os error 2)"},
        {0, "the system is out of memory or resources"},
    };
    for (const auto& [result, text] : rows) {
        Install in(result);
        const Bytes file = tovel_test::fake_installer(3000);
        EXPECT_EQ(in.run(in.release_for(file), file), text) << result;
        EXPECT_EQ(in.launches().size(), 1u) << result;
        EXPECT_EQ(in.hook_calls, 1) << result;
        // Neither the installer nor its folder stays.
        EXPECT_TRUE(folders_in(in.temp.path()).empty()) << result;
        EXPECT_EQ(in.h.exit_code(), std::nullopt) << result;
    }
}

// Here the .msi itself is launched, followed by msiexec's arguments; the argument a b becomes """a
// b""" inside LAUNCHAPPARGS.
TEST(Install, AnMsiPackageGoesToTheDefaultHandlerWhereThereIsNoMsiexec) {
    ::setenv("SYSTEMROOT", "C:\\Windows", 1);
    platform::sim::Config c;
    c.msi_through_default_handler = true;
    Install in(c);
    const Bytes file = msi_file();
    EXPECT_EQ(in.run(in.release_for(file, {"tovel-desktop", "a b"}), file), "exit 0");
    ::unsetenv("SYSTEMROOT");
    auto folders = folders_in(in.temp.path());
    ASSERT_EQ(folders.size(), 1u);
    const auto package = folders[0] / "Tovel-0.3.7-installer.msi";
    EXPECT_EQ(tovel_test::read_file(package).size(), file.size());
    // The package itself, followed by what follows it on msiexec's command line.
    EXPECT_EQ(in.launch_checks(), std::vector<std::string>{"installer_launch_refusal " + package.string() + " none"});
    EXPECT_EQ(in.launches(), std::vector<std::string>{"launch_installer " + package.string() +
                                                      " /passive /promptrestart AUTOLAUNCHAPP=True "
                                                      "LAUNCHAPPARGS=\"\"\"a b\"\"\""});
    EXPECT_EQ(in.hook_calls, 1);
}

// A launch refused by the pre-launch check returns an error before the exit hook. Only an
// installer taken from an archive stays on disk.
TEST(Install, AnInstallerNothingHereStartsLeavesTheClientAsItWas) {
    const Bytes exe = tovel_test::fake_installer(3000);
    const std::string exe_text(exe.begin(), exe.end());
    struct Row {
        const char* what;
        Bytes file;
        bool msi_through_default_handler;
        int refusal;
        std::string expected;
        std::string asked;              // the file asked about, below the update folder ("" msiexec)
        std::vector<std::string> kept;  // what stays in the temporary folder, below the update folder
    };
    const Row rows[] = {
        {"an NSIS installer",
         exe,
         false,
         31,
         "no application is associated with the installer",
         "Tovel-0.3.7-installer.exe",
         {}},
        {"an MSI package through msiexec",
         msi_file(),
         false,
         2,
         "The system cannot find the file specified. (os error 2)",
         "",
         {}},
        {"an MSI package for the default handler",
         msi_file(),
         true,
         31,
         "no application is associated with the installer",
         "Tovel-0.3.7-installer.msi",
         {}},
        // An installer taken from an archive stays.
        {"an archive's installer",
         tovel_test::make_zip({{"setup.exe", exe_text}}),
         false,
         31,
         "no application is associated with the installer",
         "setup.exe",
         {"setup.exe"}},
    };
    ::unsetenv("SYSTEMROOT");
    // Install(c) fills in temp_dir; SYSTEMROOT is unset, so msiexec is asked about by its bare
    // name.
    for (const auto& row : rows) {
        platform::sim::Config c;
        c.installer_launch_refusal = row.refusal;
        c.msi_through_default_handler = row.msi_through_default_handler;
        Install in(c);
        EXPECT_EQ(in.run(in.release_for(row.file), row.file), row.expected) << row.what;
        // Asked once, before the exit hook, which therefore never ran.
        auto checks = in.launch_checks();
        ASSERT_EQ(checks.size(), 1u) << row.what;
        const std::string prefix = "installer_launch_refusal ";
        // Keeps what lies between the prefix and the last space, the file asked about, dropping
        // the trailing word.
        const std::string asked = checks[0].substr(prefix.size(), checks[0].rfind(' ') - prefix.size());
        if (row.asked.empty())
            EXPECT_EQ(asked, "msiexec.exe") << row.what;
        else
            EXPECT_EQ(std::filesystem::path(asked).filename(), row.asked) << row.what;
        // Refused before the hook, so it never ran and nothing was launched.
        EXPECT_EQ(in.hook_calls, 0) << row.what;
        EXPECT_TRUE(in.launches().empty()) << row.what;
        EXPECT_EQ(in.h.exit_code(), std::nullopt) << row.what;
        expect_left_behind(in.temp.path(), row.kept, row.what);
    }
}

// Failed attempts leave nothing except an archive's extracted contents, and an extraction refused
// on a bad path leaves nothing either. For example, readme.txt is written, then ../setup.exe is
// refused and the folder goes.
TEST(Install, AFailedTryLeavesOnlyAnArchivesInstaller) {
    const Bytes exe = tovel_test::fake_installer(2000);
    const std::string exe_text(exe.begin(), exe.end());
    struct Row {
        const char* what;
        Bytes file;
        int launch_result;
        std::string expected;
        std::vector<std::string> kept;  // what stays in the temporary folder, below the update folder
    };
    const Row rows[] = {
        {"an NSIS installer that fails to start", exe, 31, "no application is associated with the installer", {}},
        {"an MSI package that fails to start",
         msi_file(),
         2,
         "The system cannot find the file specified. (os error 2)",
         {}},
        {"an archive whose installer fails to start",
         tovel_test::make_zip({{"readme.txt", "hello"}, {"setup.exe", exe_text}}),
         31,
         "no application is associated with the installer",
         {"readme.txt", "setup.exe"}},
        {"an archive without an installer",
         tovel_test::make_zip({{"readme.txt", "hello"}}),
         42,
         "binary for the current target not found in the archive",
         {"readme.txt"}},
        // What an extraction wrote before it failed is of no use to anyone.
        {"an archive refused part-way",
         tovel_test::make_zip({{"readme.txt", "hello"}, {"../setup.exe", exe_text}}),
         42,
         "Path contains '..'",
         {}},
        {"an archive refused at its first entry",
         tovel_test::make_zip({{"/abs.exe", exe_text}}),
         42,
         "Path is absolute: /abs.exe",
         {}},
    };
    ::unsetenv("SYSTEMROOT");
    for (const auto& row : rows) {
        // 42 in the rows whose launch is never reached.
        Install in(row.launch_result);
        EXPECT_EQ(in.run(in.release_for(row.file), row.file), row.expected) << row.what;
        expect_left_behind(in.temp.path(), row.kept, row.what);
    }
}

// Signature, format and temporary-folder failures are caught before any file is written: no hook,
// no launch, no folder.
TEST(Install, FailuresBeforeTheFileIsWrittenLeaveTheClientAlone) {
    struct Row {
        const char* what;
        Bytes signed_bytes;
        Bytes given_bytes;
        bool temp_known;
        const char* expected;
    };
    Bytes file = tovel_test::fake_installer(3000);
    Bytes tampered = file;
    // Flips one bit of byte 100, so the given bytes no longer match the signature made over file.
    tampered[100] ^= 0x40;
    const Row rows[] = {
        {"tampered", file, tampered, true, "The signature verification failed"},
        {"two bytes PK", tovel_test::to_bytes("PK"), tovel_test::to_bytes("PK"), true, "invalid updater binary format"},
        {"a text file", tovel_test::to_bytes("#!/bin/sh\n"), tovel_test::to_bytes("#!/bin/sh\n"), true,
         "invalid updater binary format"},
        {"no temporary folder", file, file, false, "the temporary folder is not available"},
    };
    for (const auto& row : rows) {
        // temp_known false leaves the simulator without temp_dir though the TempDir exists, which
        // yields the "not available" row.
        Install in(42, row.temp_known);
        EXPECT_EQ(in.run(in.release_for(row.signed_bytes), row.given_bytes), row.expected) << row.what;
        EXPECT_EQ(in.hook_calls, 0) << row.what;
        EXPECT_TRUE(in.launches().empty()) << row.what;
        EXPECT_TRUE(folders_in(in.temp.path()).empty()) << row.what;
    }
}

// Zip releases are extracted into the update folder, and a top-level .exe or .msi is launched.
// Installers in sub-folders and links are not taken, and the extracted files stay after the
// launch.
TEST(Install, ZipArchivesAreExtractedAndTheirInstallerStarted) {
    struct Row {
        const char* what;
        std::vector<tovel_test::ZipEntry> entries;
        int launch_result;
        std::string expected;           // the outcome
        std::string launched;           // the file name handed to the launch, if any
        std::vector<std::string> kept;  // files left in the folder, by name below it
    };
    const Bytes installer_bytes = tovel_test::fake_installer(1000);
    const std::string exe(installer_bytes.begin(), installer_bytes.end());
    // A .msi found in an archive is started through msiexec, not by its own path.
    const Row rows[] = {
        {"an installer and a readme",
         {{"readme.txt", "hello"}, {"setup.exe", exe}},
         42,
         "exit 0",
         "setup.exe",
         {"readme.txt", "setup.exe"}},
        // A failed launch keeps an installer that came out of an archive.
        {"a failed launch",
         {{"setup.exe", exe}},
         31,
         "no application is associated with the installer",
         "setup.exe",
         {"setup.exe"}},
        {"a package", {{"pkg.msi", "package"}}, 42, "exit 0", "msiexec.exe", {"pkg.msi"}},
        {"no installer",
         {{"readme.txt", "hello"}},
         42,
         "binary for the current target not found in the archive",
         "",
         {"readme.txt"}},
        {"an installer in a sub-folder only",
         {{"sub/", ""}, {"sub/inner.exe", exe}},
         42,
         "binary for the current target not found in the archive",
         "",
         {"sub/inner.exe"}},
        // Names marked UTF-8, read as such in the C locale too.
        {"names in UTF-8",
         {{"l\u00e4smig.txt", "hej"}, {"Installera-\u00fc.exe", exe}},
         42,
         "exit 0",
         "Installera-\u00fc.exe",
         {"Installera-\u00fc.exe", "l\u00e4smig.txt"}},
        // Links are never made: one could point anywhere.
        {"a link named like an installer",
         {{"link.exe", "", "/bin/sh"}},
         42,
         "binary for the current target not found in the archive",
         "",
         {}},
    };
    ::unsetenv("SYSTEMROOT");
    // Extraction runs in the C locale, to show UTF-8 names are still written as UTF-8.
    CLocale c_locale;
    for (const auto& row : rows) {
        Install in(row.launch_result);
        const Bytes zip = tovel_test::make_zip(row.entries);
        EXPECT_EQ(in.run(in.release_for(zip), zip), row.expected) << row.what;
        auto folders = folders_in(in.temp.path());
        // A folder left empty goes.
        ASSERT_EQ(folders.size(), row.kept.empty() ? 0u : 1u) << row.what;
        std::vector<std::string> kept;
        if (!folders.empty())
            for (const auto& f : files_under(folders[0]))
                kept.push_back(std::filesystem::relative(f, folders[0]).string());
        EXPECT_EQ(kept, row.kept) << row.what;
        auto launches = in.launches();
        if (row.launched.empty()) {
            EXPECT_TRUE(launches.empty()) << row.what;
            EXPECT_EQ(in.hook_calls, 0) << row.what;
        } else {
            ASSERT_EQ(launches.size(), 1u) << row.what;
            std::string expected_file =
                row.launched == "msiexec.exe" ? "msiexec.exe" : (folders[0] / row.launched).string();
            // rfind at position 0 is a prefix test, leaving the arguments after the file
            // unchecked.
            EXPECT_EQ(launches[0].rfind("launch_installer " + expected_file + " ", 0), 0u) << launches[0];
            EXPECT_EQ(in.hook_calls, 1) << row.what;
        }
    }
}

// Each name that would resolve outside the folder is refused, and links are skipped. Afterwards
// nothing was launched and none of the planted names exists in the temporary folder or /tmp.
TEST(Install, NoArchiveEntryLandsOutsideTheFolder) {
    const Bytes installer_bytes = tovel_test::fake_installer(1000);
    const std::string exe(installer_bytes.begin(), installer_bytes.end());
    struct Row {
        const char* what;
        std::vector<tovel_test::ZipEntry> entries;
        const char* expected;  // the archive reader's text, or ours
    };
    // The refusal names the first offending entry, such as the folder a:b/ before its file, and
    // shows backslashes as slashes: \\server\share\x.exe is reported as //server/share/x.exe.
    const Row rows[] = {
        {"a parent step", {{"../escape.exe", exe}}, "Path contains '..'"},
        {"a parent step further in", {{"a/../../escape.exe", exe}}, "Path contains '..'"},
        {"an absolute name", {{"/tmp/absolute-escape.exe", exe}}, "Path is absolute: /tmp/absolute-escape.exe"},
        // Names that Windows resolves outside the folder: drives, UNC and
        // device prefixes, and any colon (a drive or an alternate stream).
        // The archive reader gives backslashes as slashes.
        {"a drive letter", {{"C:x.exe", exe}}, "Path is absolute: C:x.exe"},
        {"a drive letter and a root", {{"C:/x.exe", exe}}, "Path is absolute: C:/x.exe"},
        {"another drive letter", {{"D:x.exe", exe}}, "Path is absolute: D:x.exe"},
        {"a UNC prefix", {{"\\\\server\\share\\x.exe", exe}}, "Path is absolute: //server/share/x.exe"},
        {"a UNC prefix written with slashes",
         {{"//server/share/x.exe", exe}},
         "Path is absolute: //server/share/x.exe"},
        {"a device prefix", {{"\\\\?\\C:\\x.exe", exe}}, "Path is absolute: //?/C:/x.exe"},
        {"a local device prefix", {{"\\\\.\\x.exe", exe}}, "Path is absolute: //./x.exe"},
        {"a colon further in", {{"sub/x.exe:stream", exe}}, "Path is absolute: sub/x.exe:stream"},
        {"a colon in a folder's name", {{"a:b/", ""}, {"a:b/x.exe", exe}}, "Path is absolute: a:b/"},
        // A refusal names a UTF-8 name as it is.
        {"a colon in a UTF-8 name", {{"\u00fc:x.exe", exe}}, "Path is absolute: \u00fc:x.exe"},
        {"a UTF-8 name at a root",
         {{"/tmp/\u00e9chapp\u00e9.exe", exe}},
         "Path is absolute: /tmp/\u00e9chapp\u00e9.exe"},
        // A link to the outside is skipped, so a later entry cannot write through it.
        {"a link, then a file through it",
         {{"out", "", "/tmp"}, {"out/through-link.exe", exe}},
         "binary for the current target not found in the archive"},
    };
    CLocale c_locale;
    for (const auto& row : rows) {
        Install in;
        const Bytes zip = tovel_test::make_zip(row.entries);
        EXPECT_EQ(in.run(in.release_for(zip), zip), row.expected) << row.what;
        EXPECT_TRUE(in.launches().empty()) << row.what;
        // Nothing beside the update folder (gone when it is empty), and
        // nothing escaped to /tmp.
        auto folders = folders_in(in.temp.path());
        // At most the update folder itself, which must keep the updater-XXXXXX name.
        EXPECT_LE(folders.size(), 1u) << row.what;
        for (const auto& folder : folders)
            EXPECT_TRUE(
                std::regex_match(folder.filename().string(), std::regex("Tovel-0\\.3\\.7-updater-[A-Za-z0-9]{6}")))
                << row.what << ": " << folder;
        // The names the rows try to plant, checked both in the temporary folder and in /tmp.
        for (const char* name : {"escape.exe", "absolute-escape.exe", "through-link.exe"}) {
            EXPECT_FALSE(std::filesystem::exists(in.temp.path() / name)) << row.what;
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("/tmp") / name)) << row.what;
        }
    }
}

}  // namespace
