// Installing a verified release on the simulator: the temporary folder and
// file, the exit hook's place, the command lines handed to the launch, the
// end of the process, and what a failed launch leaves behind.
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "installer.h"
#include "updater_support.h"

namespace {

using namespace tovel_desktop::updater;
using tovel_test::Bytes;
using tovel_test::SigningKey;
using tovel_test::TempDir;

const Bytes kMsiSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

Bytes msi_file() {
    Bytes b = kMsiSignature;
    for (int i = 0; i < 4000; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::filesystem::path> folders_in(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(root)) out.push_back(e.path());
    return out;
}

struct Install {
    TempDir temp;
    platform::sim::Harness h;
    SigningKey key;
    int hook_calls = 0;
    std::vector<std::filesystem::path> files_at_hook;

    explicit Install(int launch_result = 42, bool temp_known = true) : h(config(temp, launch_result, temp_known)) {}

    static platform::sim::Config config(const TempDir& temp, int launch_result, bool temp_known) {
        platform::sim::Config c;
        if (temp_known) c.temp_dir = temp.path();
        c.installer_launch_result = launch_result;
        return c;
    }

    OfferedRelease release_for(const Bytes& bytes, std::vector<std::string> args = {"tovel-desktop"}) {
        OfferedRelease r;
        r.version = "0.3.7";
        r.app_name = "Tovel";
        r.public_key = key.public_key_base64();
        r.signature = key.sign(bytes);
        r.process_args = std::move(args);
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

    std::vector<std::string> launches() { return h.sim().lines("launch_installer"); }
};

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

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
    EXPECT_EQ(in.files_at_hook, std::vector<std::filesystem::path>{installer});
    EXPECT_EQ(in.launches(),
              std::vector<std::string>{"launch_installer " + installer.string() +
                                       " /P /UPDATE /R /ARGS \"tovel://auth?code=abcdefghijklmnop/q&state=x\""});
    EXPECT_EQ(in.h.exit_code(), 0);
}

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
        // The folder stays; the installer written into it does not.
        ASSERT_EQ(folders_in(in.temp.path()).size(), 1u) << result;
        EXPECT_TRUE(files_under(in.temp.path()).empty()) << result;
        EXPECT_EQ(in.h.exit_code(), std::nullopt) << result;
    }
}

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
    tampered[100] ^= 0x40;
    const Row rows[] = {
        {"tampered", file, tampered, true, "The signature verification failed"},
        {"two bytes PK", tovel_test::to_bytes("PK"), tovel_test::to_bytes("PK"), true, "invalid updater binary format"},
        {"a text file", tovel_test::to_bytes("#!/bin/sh\n"), tovel_test::to_bytes("#!/bin/sh\n"), true,
         "invalid updater binary format"},
        {"no temporary folder", file, file, false, "the temporary folder is not available"},
    };
    for (const auto& row : rows) {
        Install in(42, row.temp_known);
        EXPECT_EQ(in.run(in.release_for(row.signed_bytes), row.given_bytes), row.expected) << row.what;
        EXPECT_EQ(in.hook_calls, 0) << row.what;
        EXPECT_TRUE(in.launches().empty()) << row.what;
        EXPECT_TRUE(folders_in(in.temp.path()).empty()) << row.what;
    }
}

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
        // Links are never made: one could point anywhere.
        {"a link named like an installer",
         {{"link.exe", "", "/bin/sh"}},
         42,
         "binary for the current target not found in the archive",
         "",
         {}},
    };
    ::unsetenv("SYSTEMROOT");
    for (const auto& row : rows) {
        Install in(row.launch_result);
        const Bytes zip = tovel_test::make_zip(row.entries);
        EXPECT_EQ(in.run(in.release_for(zip), zip), row.expected) << row.what;
        auto folders = folders_in(in.temp.path());
        ASSERT_EQ(folders.size(), 1u) << row.what;
        std::vector<std::string> kept;
        for (const auto& f : files_under(folders[0])) kept.push_back(std::filesystem::relative(f, folders[0]).string());
        EXPECT_EQ(kept, row.kept) << row.what;
        auto launches = in.launches();
        if (row.launched.empty()) {
            EXPECT_TRUE(launches.empty()) << row.what;
            EXPECT_EQ(in.hook_calls, 0) << row.what;
        } else {
            ASSERT_EQ(launches.size(), 1u) << row.what;
            std::string expected_file =
                row.launched == "msiexec.exe" ? "msiexec.exe" : (folders[0] / row.launched).string();
            EXPECT_EQ(launches[0].rfind("launch_installer " + expected_file + " ", 0), 0u) << launches[0];
            EXPECT_EQ(in.hook_calls, 1) << row.what;
        }
    }
}

TEST(Install, NoArchiveEntryLandsOutsideTheFolder) {
    const Bytes installer_bytes = tovel_test::fake_installer(1000);
    const std::string exe(installer_bytes.begin(), installer_bytes.end());
    struct Row {
        const char* what;
        std::vector<tovel_test::ZipEntry> entries;
        const char* expected;  // the archive reader's text, or ours
    };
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
        // A link to the outside is skipped, so a later entry cannot write through it.
        {"a link, then a file through it",
         {{"out", "", "/tmp"}, {"out/through-link.exe", exe}},
         "binary for the current target not found in the archive"},
    };
    for (const auto& row : rows) {
        Install in;
        const Bytes zip = tovel_test::make_zip(row.entries);
        EXPECT_EQ(in.run(in.release_for(zip), zip), row.expected) << row.what;
        EXPECT_TRUE(in.launches().empty()) << row.what;
        // Nothing beside the update folder, and nothing escaped to /tmp.
        EXPECT_EQ(folders_in(in.temp.path()).size(), 1u) << row.what;
        for (const char* name : {"escape.exe", "absolute-escape.exe", "through-link.exe"}) {
            EXPECT_FALSE(std::filesystem::exists(in.temp.path() / name)) << row.what;
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("/tmp") / name)) << row.what;
        }
    }
}

}  // namespace
