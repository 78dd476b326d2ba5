#include "platform/fs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace platform {
namespace {

Error os_error(int error_number) { return Error(os_error_text(error_number)); }

// An open descriptor, closed when it goes out of scope unless closed before
// (where the result of close matters, as after writing).
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The error number of a failed close, or 0.
    int close() {
        int fd = std::exchange(fd_, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

// A temporary file that is deleted when it goes out of scope, unless it has
// been given its final name.
class TemporaryName {
public:
    explicit TemporaryName(std::filesystem::path path) : path_(std::move(path)) {}
    ~TemporaryName() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::filesystem::path path_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes every byte; the error number of a failed write, or 0.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

std::string random_suffix() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    std::string out(16, '0');
    for (auto& c : out) {
        c = kHex[bits & 15];
        bits >>= 4;
    }
    return out;
}

// Creates the folder and every missing parent with `mode` (less the umask);
// existing folders stay as they are.
Result<void> create_dirs(const std::filesystem::path& path, mode_t mode) {
    if (path.empty()) return success();
    if (::mkdir(path.c_str(), mode) == 0) return success();
    int e = errno;
    if (e == ENOENT) {
        // A parent is missing: make the chain above first, then this folder.
        auto parent = path.parent_path();
        if (parent.empty() || parent == path) return os_error(e);
        auto made = create_dirs(parent, mode);
        if (!made) return made;
        if (::mkdir(path.c_str(), mode) == 0) return success();
        e = errno;
    }
    // An existing entry is fine only when it is a folder (someone else may
    // just have made it); a file in the way keeps mkdir's own error.
    struct stat st {};
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return success();
    return os_error(e);
}

// Gives the entry open as `fd` exactly `mode`, once it is known to be of the
// kind wanted and this user's. The descriptor, not the name, is changed, so
// nothing put in the entry's place since it was opened is touched.
Result<void> restrict_to_owner(int fd, bool folder, mode_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error(errno);
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return Error(folder ? "it is not a folder" : "it is not a regular file");
    if (st.st_uid != ::geteuid()) return Error("it belongs to another user");
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return os_error(errno);
    return success();
}

// Why an entry that had to be opened without following links could not be.
Error refusal(const std::filesystem::path& path, int error_number, const char* kind) {
    struct stat st {};
    if ((error_number == ELOOP || error_number == ENOTDIR || error_number == EISDIR) &&
        ::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return Error(std::string("it is a link, not a ") + kind);
        return Error(std::string("it is not a ") + kind);
    }
    return os_error(error_number);
}

}  // namespace

std::string os_error_text(int error_number) {
    return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::string> read_file(const std::filesystem::path& path) {
    Descriptor fd(open_retrying(path.c_str(), O_RDONLY));
    if (!fd.valid()) return os_error(errno);
    std::string out;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    Descriptor fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!fd.valid()) return os_error(errno);
    if (int e = write_all(fd.get(), bytes)) return os_error(e);
    if (int e = fd.close()) return os_error(e);
    return success();
}

namespace {

enum class Existing { Replace, Keep };

// Writes `bytes` to a new file in the target's folder, brings it to the disk
// and then gives it the target's name, so that the name only ever stands for
// a complete file. Nothing is left behind on failure.
Result<void> write_then_rename(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                               Existing existing) {
    const auto folder = folder_of(path);
    std::string base = ".";
    base.append(path.filename().string()).append(".");

    // The name is random and the file created exclusively, so that writers
    // running at the same time never share a temporary file; a name that is
    // taken is simply drawn again.
    int fd_number = -1;
    std::filesystem::path temp_path;
    for (int attempt = 0; attempt < 16 && fd_number < 0; ++attempt) {
        temp_path = folder / (base + random_suffix() + ".tmp");
        fd_number = open_retrying(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd_number < 0 && errno != EEXIST) return os_error(errno);
    }
    if (fd_number < 0) return os_error(EEXIST);
    Descriptor fd(fd_number);
    TemporaryName temp(temp_path);

    if (int e = write_all(fd.get(), bytes)) return os_error(e);
    if (int e = fsync_retrying(fd.get())) return os_error(e);
    if (int e = fd.close()) return os_error(e);
    bool renamed = false;
    if (existing == Existing::Keep) {
        // An entry that took the name in the meantime stays, and the
        // temporary file goes. File systems without the no-replace flag get a
        // plain rename.
        if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            renamed = true;
        else if (errno == EEXIST)
            return success();
        else if (errno != EINVAL && errno != ENOSYS)
            return os_error(errno);
    }
    if (!renamed && ::rename(temp.path().c_str(), path.c_str()) != 0) return os_error(errno);
    temp.release();

    // The new name reaches the disk with the folder. The content is in place
    // by now, so a folder that cannot be synced (some file systems refuse)
    // does not turn the write into a failure.
    Descriptor dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.valid()) (void)fsync_retrying(dir.get());
    return success();
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
    return write_then_rename(path, bytes, 0600, Existing::Replace);
}

Result<void> write_file_whole(const std::filesystem::path& path, std::string_view bytes) {
    return write_then_rename(path, bytes, 0666, Existing::Keep);
}

Result<void> create_dir_all(const std::filesystem::path& path) { return create_dirs(path, 0777); }

Result<void> make_private_dir(const std::filesystem::path& path) {
    if (auto parents = create_dirs(path.parent_path(), 0700); !parents) return parents;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
    // Opened without following a link: a link in the folder's place is
    // refused, never followed to change whatever it points to.
    Descriptor fd(open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!fd.valid()) return refusal(path, errno, "folder");
    return restrict_to_owner(fd.get(), true, 0700);
}

Result<void> make_private_file(const std::filesystem::path& path) {
    // Created with the owner's access only, whatever the umask lets through;
    // O_NONBLOCK keeps a pipe in the file's place from holding the open.
    Descriptor fd(open_retrying(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd.valid()) return refusal(path, errno, "regular file");
    return restrict_to_owner(fd.get(), false, 0600);
}

Result<bool> create_private_dir(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    return os_error(errno);
}

Result<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    Descriptor fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!fd.valid()) return os_error(errno);
    TemporaryName partial(path);
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (int e = write_all(fd.get(), view)) return os_error(e);
    if (int e = fd.close()) return os_error(e);
    partial.release();
    return success();
}

Result<void> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return success();
    return os_error(errno);
}

Result<bool> file_exists(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return os_error(errno);
}

}  // namespace platform
