// Installing a verified release: the file's kind, the temporary folder and
// file names, the installers' command lines, the launch and its results.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "updater_release.h"

namespace tovel_desktop::updater {

enum class PackageKind { Zip, Nsis, Msi };

// By the file's first bytes; "invalid updater binary format" for any other.
platform::Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes);

// "<app>-<version>-updater-<random>" and "<app>-<version>-installer.exe"
// (or ".msi").
std::string updater_folder_name(std::string_view app_name, std::string_view version, std::string_view random);
std::string installer_file_name(std::string_view app_name, std::string_view version, PackageKind kind);

// Six characters from A-Z, a-z and 0-9, drawn from `random` (which fills a
// buffer with random bytes) without bias.
std::string random_name_part(const std::function<void(std::span<std::uint8_t>)>& random);

// Creates a new private folder `temp/<app>-<version>-updater-<random>`,
// drawing another random part while the name is taken; "too many temporary
// files exist" when no free name turned up.
platform::Result<std::filesystem::path> create_update_folder(
    const std::filesystem::path& temp, std::string_view app_name, std::string_view version,
    const std::function<void(std::span<std::uint8_t>)>& random);

// One argument as an NSIS installer reads its command line.
std::string nsis_escape(std::string_view argument);
// One argument inside the Windows Installer property LAUNCHAPPARGS.
std::string msi_escape(std::string_view argument);

// `relaunch_args` are the process arguments without the program path.
std::vector<std::string> nsis_parameters(InstallMode mode, bool relaunch, const std::vector<std::string>& relaunch_args,
                                         const std::vector<std::string>& installer_args);
std::vector<std::string> msi_parameters(const std::filesystem::path& package, InstallMode mode, bool relaunch,
                                        const std::vector<std::string>& relaunch_args,
                                        const std::vector<std::string>& installer_args);
// `SYSTEMROOT\System32\msiexec.exe`, or "msiexec.exe" without the variable.
std::string msiexec_path(const std::optional<std::string>& system_root);
std::string join_parameters(const std::vector<std::string>& parameters);

// What the launch is handed: the file it starts and the command line that
// follows. An NSIS installer is started itself. An MSI package goes through
// msiexec (`system_root` as for msiexec_path), or, with
// `msi_through_default_handler`, is handed itself to the default handler
// for its kind of file with the parameters that follow the package on
// msiexec's command line.
struct InstallerCommand {
    std::string file;
    std::string parameters;
};
InstallerCommand installer_command(const std::filesystem::path& installer, PackageKind kind,
                                   const OfferedRelease& release, bool msi_through_default_handler,
                                   const std::optional<std::string>& system_root);

// The text for a ShellExecuteW result that is not a success (32 or below).
std::string launch_error_text(int result);

// Extracts a ZIP archive into `folder`; no entry can land outside it. Entry
// names are read as UTF-8 whatever the process's locale. A write the file
// system refuses (a full disk) fails with the file system's text.
platform::Result<void> extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder);

// Verifies `bytes` again, writes the installer into a new temporary folder,
// asks whether anything will start it, runs the release's exit hook and
// starts the installer. A started installer ends the process with exit code
// 0; otherwise the error comes back, and the try leaves nothing behind but an
// installer taken from an archive: a file written here is deleted again, and
// the update folder goes once it is empty.
platform::Result<void> install_update_package(const OfferedRelease& release, std::span<const std::uint8_t> bytes);

}  // namespace tovel_desktop::updater
