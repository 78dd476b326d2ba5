// The files of a download, without the toolkit: the plain file name that a
// suggested name comes down to, the folder downloads go to, the partial
// file the bytes are written to, and the move of a whole download to the
// first free name beside the user's files, which never replaces one.
//
// Names are handled in two forms: UTF-8, to show, and the bytes the file
// system gets (GLib's file name encoding, UTF-8 unless G_FILENAME_ENCODING
// names another). Folders and paths are in the file system's form.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::gtk::downloads {

// The name a download gets when its suggested name comes down to nothing.
inline constexpr std::string_view kFallbackName = "download";

// The suggested name as a plain file name, in UTF-8: what follows its last
// slash or backslash, without control characters (C0, DEL, C1 and the
// bidirectional controls that could make a name read otherwise), invalid
// UTF-8 replaced by U+FFFD, without leading dots, at most `max_bytes` on the
// file system (cut on a character boundary, the extension kept where it
// fits); "download" when nothing is left. The text may hold NULs: they go
// with the control characters.
std::string plain_file_name(std::string_view suggested, std::size_t max_bytes = NAME_MAX);

// One choice of name for a download, in both forms.
struct FileName {
    std::string shown;    // UTF-8
    std::string on_disk;  // the file system's encoding
};

// The n-th choice for a plain name: the name itself for 0, else the part
// before its extension followed by " (n)" and the extension ("report (2).pdf"
// for "report.pdf"), that part cut on a character boundary so that the whole
// takes at most `max_bytes` on the file system. An extension that leaves no
// room for a character before it is cut with the rest. Characters that the
// file system's encoding cannot hold become "_".
FileName numbered_name(std::string_view plain, unsigned n, std::size_t max_bytes = NAME_MAX);

// The folder downloads go to: the desktop's named download folder (the XDG
// user directory, `named`, which is null or the home folder itself where
// none is named), else the home folder's "Downloads".
std::string download_folder(const char* named, const char* home);

// Makes the folder when it is missing (with its parents, each 0755 as the
// umask allows); errno when it cannot, 0 when it is there.
int ensure_folder(const std::string& folder);

// A file of the download's own that the bytes go to before they are whole:
// a dot-file with a random part, made here (O_EXCL) in the folder, so that
// no user's file and no other download's is ever under its name, and no
// later download takes the name (chosen names never start with a dot).
struct PartialFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};
// The partial file, or errno.
struct PartialResult {
    std::optional<PartialFile> file;
    int error = 0;
};
PartialResult create_partial_file(const std::string& folder);

// Takes the regular file now at the partial file's path as the partial
// file: the toolkit may write a new file and rename it over the one made
// (GIO's replace does). False, and the partial file as it was, when what is
// there is not a regular file, or nothing is.
bool identify_partial_file(PartialFile& partial);

// Removes the partial file when the file at its path is still the one
// identified (a regular file, by device and inode): whatever else may be
// there now stays.
// True when it was removed or is gone.
bool remove_partial_file(const PartialFile& partial);

// How a move refuses to replace: the kernel's rename that refuses
// (renameat2 RENAME_NOREPLACE), or a hard link at the new name and then the
// removal of the old one, for file systems without that rename.
enum class MoveMethod { Automatic, RenameNoReplace, LinkThenUnlink };

// Where a whole download went, or errno.
struct MoveResult {
    std::optional<FileName> name;
    int error = 0;
};

// Moves the partial file to the first free numbered name of `plain` in
// `folder`, trying the next number whenever a name is taken (also when it
// is taken while the move is made), up to `tries` names. Nothing is ever
// replaced; on an error the partial file stays where it was.
MoveResult move_to_free_name(const PartialFile& partial, const std::string& folder, std::string_view plain,
                             MoveMethod method = MoveMethod::Automatic, unsigned tries = 10000);

}  // namespace platform::gtk::downloads
