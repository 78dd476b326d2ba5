// SipHash (Aumasson and Bernstein), with the number of compression and
// finalization rounds as parameters: SipHash-1-3 names the picture cache's
// files, and SipHash-2-4 is the published reference the same code is checked
// against.
#pragma once

#include <cstdint>
#include <span>

namespace tovel_desktop {

template <int CompressionRounds, int FinalizationRounds>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message);

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message) {
    return siphash<1, 3>(k0, k1, message);
}
inline std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message) {
    return siphash<2, 4>(k0, k1, message);
}

}  // namespace tovel_desktop
