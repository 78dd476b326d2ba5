// Bytes as lower-case hexadecimal digits, two per byte, in order: the form of
// the random tokens (page nonces, login states) that the program hands out.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

inline std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace platform
