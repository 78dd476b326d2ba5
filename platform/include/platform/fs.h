// File operations of the program's own files. Every failure is an Error whose
// display text is the system's message followed by " (os error N)", the form
// in which users see it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The whole file, as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates the file or truncates it, then writes `bytes`. A crash midway can
// leave a partial file; for files that must stay whole, use
// write_file_atomic.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file's content so that a crash or a power cut leaves either
// the old or the new content: the bytes go to a new private file in the same
// folder, reach the disk, and that file then takes the target's name. The
// replaced file is readable by its owner only.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates a file that appears under its name only complete: the bytes go to
// a new file in the same folder, reach the disk, and that file then takes the
// name. A failure part-way (a full disk, a size limit) leaves nothing behind.
// An entry that took the name meanwhile is kept as it is (success). The file
// gets the usual permissions (0666 less the umask).
Result<void> write_file_whole(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and every missing parent; an existing folder is success.
Result<void> create_dir_all(const std::filesystem::path& path);

// Creates one folder that only its owner may enter, read or change. False,
// with nothing done, when an entry of that name exists already (whatever it
// is); the parent must exist.
Result<bool> create_private_dir(const std::filesystem::path& path);

// Makes `path` a folder that only its owner may enter, read or change, for
// files that hold secrets: creates it, and every missing parent, with that
// mode (as the XDG base directory rules ask of missing base folders), or
// takes the others' access away from an existing one. A link, an entry that
// is no folder, and a folder of another user are refused as they are.
Result<void> make_private_dir(const std::filesystem::path& path);

// Makes `path` a regular file that only its owner may read or write:
// creates it empty, or takes the others' access away from an existing one,
// whose content stays. A link, an entry that is no regular file, and a file
// of another user are refused as they are.
Result<void> make_private_file(const std::filesystem::path& path);

// Creates a new file that only its owner may read or write and writes
// `bytes` into it; fails when an entry of that name exists already (a link
// included). A failed write leaves no file behind.
Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Deletes the file; a file that does not exist counts as success.
Result<void> remove_file(const std::filesystem::path& path);

// Whether the path names a regular file (links followed). A path that leads
// nowhere is false; other failures to look are errors.
Result<bool> file_exists(const std::filesystem::path& path);

// The display text of an operating-system error number.
std::string os_error_text(int error_number);

}  // namespace platform
