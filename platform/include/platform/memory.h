// Memory for large downloads: hints to the system, and blocks taken from it
// in whole pages that go straight back when released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// A large buffer that is about to be filled from its start to its end (a
// download of hundreds of megabytes): the system may back it with large
// pages, so that filling it costs far fewer page faults. Only a hint: small
// buffers and systems without such pages are left as they are.
void advise_sequential_fill(void* data, std::size_t size);

// A block of memory mapped from the system, returned to it when the block
// is destroyed (the allocator would keep freed blocks of some sizes for
// itself). Throws std::bad_alloc when the system has no memory to give.
class PageBlock {
public:
    explicit PageBlock(std::size_t size);
    ~PageBlock();
    PageBlock(PageBlock&& other) noexcept;
    PageBlock& operator=(PageBlock&& other) noexcept;
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace platform
