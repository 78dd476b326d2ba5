#include "installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/fs.h"
#include "platform/services.h"
#include "updater_component.h"

namespace tovel_desktop::updater {
namespace {

// Enough draws that only a folder full of our own names exhausts them.
constexpr int kFolderAttempts = 65'536;
constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    if (bytes.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool has_blank(std::string_view s) { return s.find(' ') != std::string_view::npos; }

struct ReadArchive {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteArchive {
    void operator()(archive* a) const { archive_write_free(a); }
};

platform::Error archive_error(archive* a) {
    const char* text = archive_error_string(a);
    return platform::Error(std::string(text ? text : "the archive could not be read"));
}

platform::Error filesystem_error(const std::error_code& ec) {
    return platform::Error(platform::os_error_text(ec.value()));
}

// The disk writer's failures: a write that the file system refused (a full
// disk, a quota, a size limit) in the file system's own text, the others in
// the writer's. It reports a refused write as a mere warning and would then
// complete the file with a hole, so every answer short of success counts.
platform::Error write_error(archive* a) {
    if (int e = archive_errno(a); e > 0) return platform::Error(platform::os_error_text(e));
    return archive_error(a);
}

// The archive reader turns each entry name into the locale's character set
// as it reads the entry, and keeps no form of a name that the set cannot
// spell: in the C locale (a service started without LANG) a name marked
// UTF-8 with a letter beyond ASCII is lost. While an archive is read, this
// thread's character set is therefore UTF-8, the rest of its locale as it
// was; where the system has no UTF-8 locale, names read as the locale reads
// them.
class Utf8CharacterSet {
public:
    Utf8CharacterSet() {
        if (std::string_view(nl_langinfo(CODESET)) == "UTF-8") return;
        locale_t current = duplocale(uselocale(static_cast<locale_t>(nullptr)));
        if (!current) return;
        utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", current);
        if (!utf8_) {
            freelocale(current);
            return;
        }
        previous_ = uselocale(utf8_);
    }
    ~Utf8CharacterSet() {
        if (!utf8_) return;
        uselocale(previous_);
        freelocale(utf8_);
    }
    Utf8CharacterSet(const Utf8CharacterSet&) = delete;
    Utf8CharacterSet& operator=(const Utf8CharacterSet&) = delete;

private:
    locale_t utf8_ = nullptr;
    locale_t previous_ = nullptr;
};

// What one failed try leaves in its update folder: nothing but an installer
// taken from an archive. A file written for the launch is deleted, what a
// failed extraction wrote goes with it, and the folder goes once it is
// empty. Whatever cannot be removed stays; the error the user sees is the
// one that ended the try.
class UpdateFolderTidy {
public:
    explicit UpdateFolderTidy(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~UpdateFolderTidy() {
        if (!armed_) return;
        std::error_code ec;
        if (written_) (void)platform::remove_file(*written_);
        if (discard_contents_) {
            for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
                std::filesystem::remove_all(it->path(), ec);
        }
        // Removes the folder only when nothing is left in it.
        std::filesystem::remove(folder_, ec);
    }
    UpdateFolderTidy(const UpdateFolderTidy&) = delete;
    UpdateFolderTidy& operator=(const UpdateFolderTidy&) = delete;

    void written(std::filesystem::path file) { written_ = std::move(file); }
    void discard_contents() { discard_contents_ = true; }
    // The installer runs: the folder and its file stay for it.
    void keep() { armed_ = false; }

private:
    std::filesystem::path folder_;
    std::optional<std::filesystem::path> written_;
    bool discard_contents_ = false;
    bool armed_ = true;
};

// A name that some system resolves outside the folder it is joined onto:
// one that starts at a root, with "/" or a backslash (which takes in the
// UNC and device prefixes too), and, on Windows, one with a drive letter
// ("C:x", "C:/x") or an alternate stream; so a colon anywhere refuses it.
bool is_absolute_on_any_system(std::string_view name) {
    return name.empty() || name.front() == '/' || name.front() == '\\' || name.find(':') != std::string_view::npos;
}

// The installer an extracted archive brings: the first regular file, in
// the order the system lists the folder, ending in ".exe" or ".msi".
platform::Result<std::pair<std::filesystem::path, PackageKind>> find_extracted_installer(
    const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return filesystem_error(ec);
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return filesystem_error(ec);
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        auto extension = it->path().extension();
        if (extension == ".exe") return std::pair{it->path(), PackageKind::Nsis};
        if (extension == ".msi") return std::pair{it->path(), PackageKind::Msi};
    }
    if (ec) return filesystem_error(ec);
    return platform::Error(std::string("binary for the current target not found in the archive"));
}

// The messages Windows gives for the error codes that ShellExecuteW passes
// through, so that the text does not depend on the system the client runs on.
std::optional<std::string_view> windows_error_message(int code) {
    switch (code) {
        case 2:
            return "The system cannot find the file specified.";
        case 3:
            return "The system cannot find the path specified.";
        case 5:
            return "Access is denied.";
        case 8:
            return "Not enough memory resources are available to process this command.";
        case 11:
            return "An attempt was made to load a program with an incorrect format.";
        default:
            return std::nullopt;
    }
}

}  // namespace

platform::Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes) {
    if (starts_with_bytes(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with_bytes(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
        starts_with_bytes(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
        starts_with_bytes(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}))
        return PackageKind::Zip;
    if (starts_with_bytes(bytes, {'M', 'Z'})) return PackageKind::Nsis;
    if (starts_with_bytes(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::Msi;
    return platform::Error(std::string("invalid updater binary format"));
}

std::string updater_folder_name(std::string_view app_name, std::string_view version, std::string_view random) {
    return std::string(app_name) + "-" + std::string(version) + "-updater-" + std::string(random);
}

std::string installer_file_name(std::string_view app_name, std::string_view version, PackageKind kind) {
    return std::string(app_name) + "-" + std::string(version) + "-installer" +
           (kind == PackageKind::Msi ? ".msi" : ".exe");
}

std::string random_name_part(const std::function<void(std::span<std::uint8_t>)>& random) {
    std::string out;
    std::array<std::uint8_t, 16> pool{};
    while (out.size() < 6) {
        random(pool);
        for (auto b : pool) {
            // 248 is the largest multiple of 62 a byte holds: no letter is
            // drawn more often than another.
            if (b >= 248) continue;
            out += kNameAlphabet[b % kNameAlphabet.size()];
            if (out.size() == 6) break;
        }
    }
    return out;
}

platform::Result<std::filesystem::path> create_update_folder(
    const std::filesystem::path& temp, std::string_view app_name, std::string_view version,
    const std::function<void(std::span<std::uint8_t>)>& random) {
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
        auto folder = temp / updater_folder_name(app_name, version, random_name_part(random));
        auto created = platform::create_private_dir(folder);
        if (!created) return created.take_error();
        if (created.value()) return folder;
    }
    return platform::Error(std::string("too many temporary files exist"));
}

std::string nsis_escape(std::string_view argument) {
    const bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // Backslashes right before a quote are doubled, and one more
            // escapes the quote itself.
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    if (quote) {
        // Trailing backslashes must not escape the closing quote.
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

std::string msi_escape(std::string_view argument) {
    if (argument.empty()) return "\"\"\"\"";
    if (!has_blank(argument) && argument.find('"') == std::string_view::npos) return std::string(argument);
    std::string escaped;
    for (char c : argument) {
        if (c == '"')
            escaped += "\"\"\"\"";
        else
            escaped += c;
    }
    auto equals = escaped.find('=');
    if (escaped.starts_with('-') && equals != std::string::npos)
        return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
    return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> nsis_parameters(InstallMode mode, bool relaunch, const std::vector<std::string>& relaunch_args,
                                         const std::vector<std::string>& installer_args) {
    std::vector<std::string> out;
    if (mode == InstallMode::Quiet) out.push_back("/S");
    if (mode == InstallMode::Passive) out.push_back("/P");
    out.push_back("/UPDATE");
    if (relaunch) {
        if (mode != InstallMode::BasicUi) out.push_back("/R");
        out.push_back("/ARGS");
        for (const auto& arg : relaunch_args) out.push_back(nsis_escape(arg));
    }
    out.insert(out.end(), installer_args.begin(), installer_args.end());
    return out;
}

std::vector<std::string> msi_parameters(const std::filesystem::path& package, InstallMode mode, bool relaunch,
                                        const std::vector<std::string>& relaunch_args,
                                        const std::vector<std::string>& installer_args) {
    std::string quoted_package = "\"";
    quoted_package.append(package.string()).append("\"");
    std::vector<std::string> out{"/i", std::move(quoted_package)};
    switch (mode) {
        case InstallMode::BasicUi:
            out.push_back("/qb+");
            break;
        case InstallMode::Quiet:
            out.push_back("/quiet");
            break;
        case InstallMode::Passive:
            out.push_back("/passive");
            break;
    }
    out.push_back("/promptrestart");
    out.insert(out.end(), installer_args.begin(), installer_args.end());
    if (relaunch) {
        out.push_back("AUTOLAUNCHAPP=True");
        std::string value;
        for (std::size_t i = 0; i < relaunch_args.size(); ++i) {
            if (i) value += ' ';
            value += msi_escape(relaunch_args[i]);
        }
        out.push_back("LAUNCHAPPARGS=\"" + value + "\"");
    }
    return out;
}

std::string msiexec_path(const std::optional<std::string>& system_root) {
    if (!system_root) return "msiexec.exe";
    return *system_root + "\\System32\\msiexec.exe";
}

std::string join_parameters(const std::vector<std::string>& parameters) {
    std::string out;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i) out += ' ';
        out += parameters[i];
    }
    return out;
}

InstallerCommand installer_command(const std::filesystem::path& installer, PackageKind kind,
                                   const OfferedRelease& release, bool msi_through_default_handler,
                                   const std::optional<std::string>& system_root) {
    std::vector<std::string> relaunch_args;
    if (!release.process_args.empty())
        relaunch_args.assign(release.process_args.begin() + 1, release.process_args.end());
    if (kind != PackageKind::Msi)
        return {installer.string(), join_parameters(nsis_parameters(release.install_mode, release.relaunch,
                                                                    relaunch_args, release.installer_args))};
    auto parameters =
        msi_parameters(installer, release.install_mode, release.relaunch, relaunch_args, release.installer_args);
    if (!msi_through_default_handler) return {msiexec_path(system_root), join_parameters(parameters)};
    // "/i" and the package come first; the handler gets the package itself.
    parameters.erase(parameters.begin(), parameters.begin() + 2);
    return {installer.string(), join_parameters(parameters)};
}

std::string launch_error_text(int result) {
    switch (result) {
        case 0:
            return "the system is out of memory or resources";
        case 26:
            return "a sharing violation occurred";
        case 27:
        case 31:
            return "no application is associated with the installer";
        case 28:
        case 29:
        case 30:
            return "the DDE transaction failed";
        case 32:
            return "the specified DLL was not found";
        default:
            break;
    }
    if (auto message = windows_error_message(result))
        return std::string(*message) + " (os error " + std::to_string(result) + ")";
    return "ShellExecuteW failed with code " + std::to_string(result);
}

platform::Result<void> extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder) {
    std::error_code ec;
    // Entry names are joined onto the folder's real path, which therefore
    // holds no link that the symlink check would refuse.
    auto base = std::filesystem::canonical(folder, ec);
    if (ec) return filesystem_error(ec);

    // Before the reader exists: it takes the character set when it is made.
    Utf8CharacterSet utf8_names;
    std::unique_ptr<archive, ReadArchive> reader(archive_read_new());
    std::unique_ptr<archive, WriteArchive> writer(archive_write_disk_new());
    if (!reader || !writer) return platform::Error(std::string("out of memory"));
    archive_read_support_format_zip(reader.get());
    // No ".." component, no write through a link, nothing owned by others;
    // absolute entry names are refused below, before the folder is joined on.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return archive_error(reader.get());

    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return archive_error(reader.get());
        const auto type = archive_entry_filetype(entry);
        // Only files and folders are made; a link could point anywhere.
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            continue;
        // A name not in UTF-8 (unmarked, in an old code page) has no UTF-8
        // form and comes as stored.
        const char* name = archive_entry_pathname_utf8(entry);
        if (!name) name = archive_entry_pathname(entry);
        std::string_view entry_name = name ? name : "";
        if (is_absolute_on_any_system(entry_name))
            return platform::Error("Path is absolute: " + std::string(entry_name));
        // Set as the bytes the file system gets, with no conversion through
        // the locale.
        archive_entry_set_pathname(entry, (base / std::string(entry_name)).c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return write_error(writer.get());
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                r = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) return archive_error(reader.get());
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    return write_error(writer.get());
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return write_error(writer.get());
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return write_error(writer.get());
    return platform::success();
}

platform::Result<void> install_update_package(const OfferedRelease& release, std::span<const std::uint8_t> bytes) {
    if (auto verified = verify_update_signature(release, bytes); !verified) return verified;
    auto kind = package_kind(bytes);
    if (!kind) return kind.take_error();

    auto temp = platform::temp_dir();
    if (!temp) return temp.take_error();
    std::error_code ec;
    auto temp_folder = std::filesystem::absolute(temp.value(), ec);
    if (ec) return filesystem_error(ec);
    auto folder = create_update_folder(temp_folder, release.app_name, release.version, platform::os_random_bytes);
    if (!folder) return folder.take_error();
    UpdateFolderTidy tidy(folder.value());

    std::filesystem::path installer;
    PackageKind installer_kind = kind.value();
    if (kind.value() == PackageKind::Zip) {
        if (auto extracted = extract_zip(bytes, folder.value()); !extracted) {
            tidy.discard_contents();
            return extracted;
        }
        auto found = find_extracted_installer(folder.value());
        if (!found) return found.take_error();
        installer = found.value().first;
        installer_kind = found.value().second;
    } else {
        installer = folder.value() / installer_file_name(release.app_name, release.version, kind.value());
        if (auto r = platform::write_new_file(installer, bytes); !r) return r;
        tidy.written(installer);
    }

    const char* root = std::getenv("SYSTEMROOT");
    auto command = installer_command(installer, installer_kind, release, platform::msi_through_default_handler(),
                                     root ? std::optional<std::string>(root) : std::nullopt);
    // Asked before the exit hook, by the lookup the launch makes: a file that
    // nothing here will start fails the update with the launch's own text
    // and leaves the client as it was.
    if (auto refusal = platform::installer_launch_refusal(command.file))
        return platform::Error(launch_error_text(*refusal));

    // Only now, with the file in place and something to start it: every
    // failure before leaves the client as it was.
    if (release.on_before_exit) release.on_before_exit();

    int result = platform::launch_installer(command.file, command.parameters);
    // The installer takes over from here: it replaces this build and starts
    // the client again.
    if (result > 32) {
        tidy.keep();
        platform::end_process(0);
    }
    return platform::Error(launch_error_text(result));
}

}  // namespace tovel_desktop::updater
