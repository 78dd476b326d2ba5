// Archive bytes through the installer's ZIP extraction, into a fresh folder
// three levels down a private parent. After every input the parent holds
// nothing but that chain of folders and what lies inside the extraction
// folder, and nothing anywhere is a link: no entry may land outside the
// folder or make a link that a later entry could follow.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "installer.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void finding() { std::abort(); }

// libFuzzer ends without running exit handlers, so each input gets a
// parent of its own that is removed after it.
fs::path make_parent() {
    std::string pattern = (fs::temp_directory_path() / "tovel-fuzz-zip-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
}

// Folders may come out of an archive without the owner's rights; they are
// given back so that the folder can be emptied.
void remove_tree(const fs::path& root) {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
    if (fs::exists(root)) std::abort();
}

// Every path under the parent must be one of the chain's folders or lie
// inside the extraction folder, and none may be a link.
void check_nothing_outside(const fs::path& parent, const fs::path& folder) {
    const auto base = folder.lexically_normal().string() + "/";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(parent, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) finding();
        const fs::path p = it->path();
        if (fs::is_symlink(fs::symlink_status(p))) finding();
        const auto text = p.lexically_normal().string();
        const bool on_chain = folder.string().starts_with(text) &&
                              (text.size() == folder.string().size() || folder.string()[text.size()] == '/');
        if (!on_chain && !text.starts_with(base)) finding();
    }
    if (ec) finding();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path parent = make_parent();
    const fs::path folder = parent / "a" / "b" / "extract";
    fs::create_directories(folder);
    auto extracted = tovel_desktop::updater::extract_zip(std::span<const std::uint8_t>(data, size), folder);
    if (!extracted && extracted.error().message.empty()) finding();
    check_nothing_outside(parent, folder);
    remove_tree(parent);
    return 0;
}
