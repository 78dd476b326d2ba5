/*
 * Computes SipHash over a byte span with C compression rounds per 8-byte word and D finalization
 * rounds. Only the 1-3 and 2-4 variants are explicitly instantiated here, so the header's template
 * links for those two alone. State carries the four 64-bit lanes and the shared round.
 */
#include "siphash.h"

#include <bit>

namespace tovel_desktop {
namespace siphash_detail {

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

// Reads n bytes little-endian. When n is below 8 the high bytes stay zero, and n = 0 gives 0.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{p[i]} << (8 * i);
    return value;
}

}  // namespace siphash_detail

using siphash_detail::load_le;
using siphash_detail::State;

template <int C, int D>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> m) {
    // Each lane starts as one key half XORed with a fixed constant.
    State s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
            k1 ^ 0x7465646279746573ull};
    // The word enters v3 before the C rounds and v0 after them.
    auto compress = [&s](std::uint64_t word) {
        s.v3 ^= word;
        for (int i = 0; i < C; ++i) s.round();
        s.v0 ^= word;
    };
    // For 13 bytes, whole is 8: one full word is compressed, then a last word made of the 5
    // leftover bytes ORed with 13 << 56.
    const std::size_t whole = m.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) compress(load_le(m.data() + i, 8));
    // The last word: the remaining bytes and the message length's low byte.
    compress(load_le(m.data() + whole, m.size() - whole) | (std::uint64_t{m.size() & 0xff} << 56));
    // Finalization XORs 0xff into v2 before the D rounds.
    s.v2 ^= 0xff;
    for (int i = 0; i < D; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Any other round counts would fail to link.
template std::uint64_t siphash<1, 3>(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>);
template std::uint64_t siphash<2, 4>(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>);

}  // namespace tovel_desktop
