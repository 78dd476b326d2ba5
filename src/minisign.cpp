#include "minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>

namespace tovel_desktop::minisign {
namespace {

constexpr char kTrustedPrefix[] = "trusted comment: ";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string byte_text(char c) { return std::to_string(static_cast<unsigned>(static_cast<unsigned char>(c))); }

// The lines of a file without their line ends ("\n", or "\r\n").
std::vector<std::string_view> split_lines(std::string_view file) {
    std::vector<std::string_view> lines;
    while (!file.empty()) {
        auto end = file.find('\n');
        std::string_view line = file.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        file.remove_prefix(end + 1);
    }
    return lines;
}

// A line of the file that must decode to exactly `N` bytes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
    auto bytes = decode_base64(line);
    if (!bytes || bytes.value().size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out;
    std::copy(bytes.value().begin(), bytes.value().end(), out.begin());
    return out;
}

// Only empty lines may follow the last line that counts.
bool rest_is_empty(const std::vector<std::string_view>& lines, std::size_t from) {
    return std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
                       [](std::string_view l) { return l.empty(); });
}

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

platform::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Symbols first: a stray byte anywhere is reported where it stands.
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            // Padding may only close the text, at most two of it.
            bool closing =
                i + 2 >= text.size() && text.size() % 4 == 0 &&
                std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), [](char p) { return p == '='; });
            if (!closing || text.size() - i > 2)
                return platform::Error("Invalid symbol " + byte_text(c) + ", offset " + std::to_string(i) + ".");
            padding = text.size() - i;
            break;
        }
        if (sextet(c) < 0)
            return platform::Error("Invalid symbol " + byte_text(c) + ", offset " + std::to_string(i) + ".");
    }
    if (text.size() % 4 != 0) return platform::Error(std::string("Invalid input length."));

    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t symbols = text.size() - padding;
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        bits = (bits << 6) | static_cast<std::uint32_t>(sextet(text[i]));
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
        }
    }
    // A last symbol whose unused low bits are set would let two texts stand
    // for the same bytes.
    if (held > 0 && (bits & ((1u << held) - 1)) != 0)
        return platform::Error("Invalid last symbol " + byte_text(text[symbols - 1]) + ", offset " +
                               std::to_string(symbols - 1) + ".");
    return out;
}

platform::Result<PublicKey> parse_public_key(std::string_view file) {
    auto lines = split_lines(file);
    if (lines.size() < 2 || !rest_is_empty(lines, 2)) return platform::Error(std::string(kInvalidEncoding));
    auto line = decode_exact<42>(lines[1]);
    if (!line) return platform::Error(std::string(kInvalidEncoding));
    if ((*line)[0] != 'E' || (*line)[1] != 'd') return platform::Error(std::string("Unexpected signature algorithm"));
    PublicKey key;
    std::copy_n(line->begin() + 2, 8, key.key_id.begin());
    std::copy_n(line->begin() + 10, 32, key.key.begin());
    return key;
}

platform::Result<Signature> parse_signature(std::string_view file) {
    auto lines = split_lines(file);
    if (lines.size() < 4 || !rest_is_empty(lines, 4)) return platform::Error(std::string(kInvalidEncoding));
    auto line = decode_exact<74>(lines[1]);
    if (!line || !lines[2].starts_with(kTrustedPrefix)) return platform::Error(std::string(kInvalidEncoding));
    auto global = decode_exact<64>(lines[3]);
    if (!global) return platform::Error(std::string(kInvalidEncoding));
    Signature sig;
    std::copy_n(line->begin(), 2, sig.algorithm.begin());
    std::copy_n(line->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(line->begin() + 10, 64, sig.signature.begin());
    sig.trusted_comment = std::string(lines[2].substr(sizeof kTrustedPrefix - 1));
    sig.global_signature = *global;
    return sig;
}

platform::Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> bytes) {
    if (key.key_id != signature.key_id)
        return platform::Error(std::string("The signature was created with a different key than the one provided"));
    const bool prehashed = signature.algorithm[0] == 'E' && signature.algorithm[1] == 'D';
    const bool legacy = signature.algorithm[0] == 'E' && signature.algorithm[1] == 'd';
    if (!prehashed && !legacy) return platform::Error(std::string("Unexpected signature algorithm"));
    if (!sodium_ready()) return platform::Error(std::string("the signature library could not be initialized"));

    const platform::Error failed(std::string("The signature verification failed"));
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
        crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
        if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
            return failed;
    } else if (crypto_sign_verify_detached(signature.signature.data(), bytes.data(), bytes.size(), key.key.data()) !=
               0) {
        return failed;
    }
    // The trusted comment is bound to this very signature.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                    key.key.data()) != 0)
        return failed;
    return platform::success();
}

}  // namespace tovel_desktop::minisign
