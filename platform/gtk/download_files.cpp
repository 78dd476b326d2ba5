#include "gtk/download_files.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace platform::gtk::downloads {
namespace {

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

// The bidirectional controls (Unicode's Bidi_Control): marks, embeddings,
// overrides and isolates, which reorder what follows them on screen.
bool is_bidi_control(gunichar c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool file_names_are_utf8() {
    const gchar** charsets = nullptr;
    return g_get_filename_charsets(&charsets);
}

// One character in the file system's encoding; none where it cannot hold it.
std::optional<std::string> encode(std::string_view utf8) {
    if (file_names_are_utf8()) return std::string(utf8);
    gsize written = 0;
    GText out(g_filename_from_utf8(utf8.data(), static_cast<gssize>(utf8.size()), nullptr, &written, nullptr));
    if (!out) return std::nullopt;
    return std::string(out.get(), written);
}

// A name in both forms, character by character, with "_" for what the
// file system cannot hold.
FileName both_forms(std::string_view utf8) {
    if (file_names_are_utf8()) return {std::string(utf8), std::string(utf8)};
    if (auto whole = encode(utf8)) return {std::string(utf8), std::move(*whole)};
    FileName out;
    for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
        std::string_view one(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
        if (auto bytes = encode(one)) {
            out.shown += one;
            out.on_disk += *bytes;
        } else {
            out.shown += '_';
            out.on_disk += '_';
        }
    }
    return out;
}

// The characters of valid UTF-8, each as its bytes.
std::vector<std::string_view> characters(std::string_view utf8) {
    std::vector<std::string_view> out;
    for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p))
        out.emplace_back(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    return out;
}

std::string join(const std::vector<std::string_view>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += parts[i];
    return out;
}

// The most characters of `stem` that, followed by `tail`, fit in
// `max_bytes` on the file system; none when not even one does.
std::optional<FileName> fit(const std::vector<std::string_view>& stem, const std::string& tail, std::size_t max_bytes) {
    // Every character takes at least a byte, so no more than max_bytes of
    // them can fit: a long name costs no more than a short one.
    std::size_t count = std::min(stem.size(), max_bytes);
    for (; count > 0; --count) {
        FileName name = both_forms(join(stem, count) + tail);
        if (name.on_disk.size() <= max_bytes) return name;
    }
    return std::nullopt;
}

bool has_space(std::string_view text) {
    for (char c : text)
        if (g_ascii_isspace(c)) return true;
    return false;
}

int move_once(MoveMethod method, const std::string& from, const std::string& to) {
    if (method == MoveMethod::RenameNoReplace)
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    // Both names lead to the whole file now; the partial name goes.
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

FileName numbered_name(std::string_view plain, unsigned n, std::size_t max_bytes) {
    const std::string suffix = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
    std::string_view stem = plain, extension;
    if (auto dot = plain.rfind('.');
        dot != std::string_view::npos && dot > 0 && dot + 1 < plain.size() && !has_space(plain.substr(dot))) {
        stem = plain.substr(0, dot);
        extension = plain.substr(dot);
    }
    if (auto name = fit(characters(stem), suffix + std::string(extension), max_bytes)) return *name;
    // The extension leaves no room: it is cut with the rest.
    if (auto name = fit(characters(plain), suffix, max_bytes)) return *name;
    return both_forms(std::string(kFallbackName) + suffix);
}

std::string plain_file_name(std::string_view suggested, std::size_t max_bytes) {
    // A NUL is a control character like the others; GLib's repair would
    // show it as U+FFFD, so it goes first.
    std::string bytes;
    for (char c : suggested)
        if (c != '\0') bytes += c;
    GText valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    const std::string whole(valid.get());
    std::string name;
    for (const char* p = whole.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c == '/' || c == '\\') {
            name.clear();
            continue;
        }
        if (g_unichar_type(c) == G_UNICODE_CONTROL || is_bidi_control(c)) continue;
        name.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    const std::size_t first = name.find_first_not_of('.');
    name = first == std::string::npos ? std::string() : name.substr(first);
    if (name.empty()) name = kFallbackName;
    return numbered_name(name, 0, max_bytes).shown;
}

std::string download_folder(const char* named, const char* home) {
    auto trimmed = [](std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    };
    const std::string home_folder = trimmed(home ? home : "");
    if (named && named[0] == '/' && trimmed(named) != home_folder) return trimmed(named);
    return (home_folder == "/" ? std::string() : home_folder) + "/Downloads";
}

int ensure_folder(const std::string& folder) { return g_mkdir_with_parents(folder.c_str(), 0755) == 0 ? 0 : errno; }

PartialResult create_partial_file(const std::string& folder) {
    GText path(g_build_filename(folder.c_str(), ".tovel-download-XXXXXX", nullptr));
    // Readable as any file the user makes: the umask decides.
    const int fd = g_mkstemp_full(path.get(), O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return {std::nullopt, errno};
    struct stat st {};
    const int stat_error = ::fstat(fd, &st) == 0 ? 0 : errno;
    ::close(fd);
    PartialFile file{path.get(), st.st_dev, st.st_ino};
    if (stat_error) {
        remove_partial_file(file);
        return {std::nullopt, stat_error};
    }
    return {std::move(file), 0};
}

bool identify_partial_file(PartialFile& partial) {
    struct stat st {};
    if (::lstat(partial.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    partial.device = st.st_dev;
    partial.inode = st.st_ino;
    return true;
}

bool remove_partial_file(const PartialFile& partial) {
    struct stat st {};
    if (::lstat(partial.path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode) || st.st_dev != partial.device || st.st_ino != partial.inode) return false;
    return ::unlink(partial.path.c_str()) == 0 || errno == ENOENT;
}

MoveResult move_to_free_name(const PartialFile& partial, const std::string& folder, std::string_view plain,
                             MoveMethod method, unsigned tries) {
    const bool automatic = method == MoveMethod::Automatic;
    if (automatic) method = MoveMethod::RenameNoReplace;
    for (unsigned n = 0; n < tries;) {
        FileName name = numbered_name(plain, n);
        GText target(g_build_filename(folder.c_str(), name.on_disk.c_str(), nullptr));
        const int error = move_once(method, partial.path, target.get());
        if (error == 0) return {std::move(name), 0};
        if (error == EEXIST) {
            ++n;
            continue;
        }
        // A file system without the refusing rename: the same name again,
        // by a link.
        if (automatic && method == MoveMethod::RenameNoReplace &&
            (error == EINVAL || error == ENOSYS || error == ENOTSUP)) {
            method = MoveMethod::LinkThenUnlink;
            continue;
        }
        return {std::nullopt, error};
    }
    return {std::nullopt, EEXIST};
}

}  // namespace platform::gtk::downloads
