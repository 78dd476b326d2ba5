// Signatures in the minisign format: Ed25519, over the file itself (legacy
// "Ed") or over its BLAKE2b-512 digest ("ED"), plus a global signature over
// the signature and its trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tovel_desktop::minisign {

// Standard base64 (RFC 4648, "=" padding required). Errors: "Invalid symbol
// B, offset N.", "Invalid input length.", "Invalid last symbol B, offset N."
// (B the byte's value, N its offset).
platform::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    std::array<std::uint8_t, 2> algorithm{};  // "Ed" or "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

inline constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";

// A public-key file: a comment line, then the base64 of "Ed", the key id
// and the key.
platform::Result<PublicKey> parse_public_key(std::string_view file);
// A signature file: a comment line, the signature line, "trusted comment: "
// with the comment, and the global signature line.
platform::Result<Signature> parse_signature(std::string_view file);

// The key ids, the algorithm, the file's signature and the global one, in
// this order.
platform::Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> bytes);

}  // namespace tovel_desktop::minisign
