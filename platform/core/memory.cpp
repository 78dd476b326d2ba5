/*
 * Provides anonymous, private, read-write memory from mmap, owned by PageBlock, which unmaps it on
 * destruction or when another block is move-assigned into it. Large blocks are advised toward
 * transparent huge pages.
 */
#include "platform/memory.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace platform {

void advise_sequential_fill(void* data, std::size_t size) {
    // Transparent huge pages are 2 MiB; the advice applies to whole ones
    // inside the buffer.
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    // A buffer of at least two large pages always contains one whole aligned page.
    if (!data || size < 2 * kLargePage) return;
    auto start = reinterpret_cast<std::uintptr_t>(data);
    // begin rounds up and end rounds down to 2 MiB; for example, a 5 MiB buffer starting at 1 MiB
    // is advised over 2..6 MiB.
    std::uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
    std::uintptr_t end = (start + size) & ~(kLargePage - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

PageBlock::PageBlock(std::size_t size) : size_(size) {
    // A zero-size block maps nothing.
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
    advise_sequential_fill(data_, size_);
}

PageBlock::~PageBlock() {
    if (data_) ::munmap(data_, size_);
}

// The moved-from block is left empty, so its destructor unmaps nothing.
PageBlock::PageBlock(PageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace platform
