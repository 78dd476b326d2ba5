// Bytes as a minisign signature file, as a public-key file and as base64,
// through the client's readers and verifier, over a fixed release file
// signed by a fixed key (the seeds are its real signatures). The base64
// decoder must agree with libsodium's; and whatever verifies must hold up
// when libsodium checks it directly: the key id is the signer's, the key
// is the signer's, the file's signature and the global signature over it
// and its trusted comment are valid, and a signed version is the announced
// one. No other key or signature may pass.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "minisign.h"
#include "updater_component.h"

namespace {

namespace minisign = tovel_desktop::minisign;
namespace updater = tovel_desktop::updater;

// The signer's public-key file, and the release it signed.
constexpr std::string_view kPublicKeyFile =
    "untrusted comment: minisign public key 552116824892A39F\n"
    "RWSfo5JIghYhVQ8ORrdE5aQA0TJ0BX1NJvxgEAJUytP8FfdiKkAfMX+b\n";
constexpr std::string_view kSignatureFile =
    "untrusted comment: signature from minisign secret key\n"
    "RUSfo5JIghYhVUGMQaJ5KkaE2D0fpuCVWc8LLqfl3xGJouCL0ui/dYVRxWzi9n0ElYOurb+BJw1L3LfB+zXmTKC/I3eMIqSS8gE=\n"
    "trusted comment: timestamp:1700000000\tfile:release\tversion:0.3.7\n"
    "nlVOYBAoHvGxeGCsji+eVAZp1XWW6FBri6U0fSme1ga73r5haissMHT2PSZe36HpmnhVZPEOVAnaSQXxlKMrAA==\n";
constexpr std::string_view kRelease = "tovel fuzz release\n";
constexpr std::string_view kAnnounced = "0.3.7";

[[noreturn]] void finding() { std::abort(); }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string base64(std::string_view s) {
    std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes_of(s).data(), s.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the closing NUL
    return out;
}

const minisign::PublicKey& signer() {
    static const minisign::PublicKey key = minisign::parse_public_key(kPublicKeyFile).value();
    return key;
}

updater::OfferedRelease release(std::string_view key_file, std::string_view signature_file) {
    updater::OfferedRelease r;
    r.version = std::string(kAnnounced);
    r.public_key = base64(key_file);
    r.signature = base64(signature_file);
    return r;
}

void check_base64(std::string_view text) {
    auto ours = minisign::decode_base64(text);
    // libsodium's decoder takes some bytes above 0x7F for symbols; no such
    // byte is base64.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
        if (ours) finding();
        return;
    }
    std::vector<unsigned char> theirs(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    const bool accepted = sodium_base642bin(theirs.data(), theirs.size(), text.data(), text.size(), nullptr, &length,
                                            &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                          end == text.data() + text.size();
    if (ours.ok() != accepted) finding();
    if (!ours) {
        if (ours.error().message.empty()) finding();
        return;
    }
    if (ours.value() != std::vector<std::uint8_t>(theirs.begin(), theirs.begin() + static_cast<long>(length)))
        finding();
}

// A signature that the verifier let pass, checked with libsodium alone.
void check_verified_signature(std::string_view file) {
    auto signature = minisign::parse_signature(file);
    if (!signature) finding();
    const auto& sig = signature.value();
    if (sig.key_id != signer().key_id) finding();
    std::vector<std::uint8_t> message(kRelease.begin(), kRelease.end());
    if (sig.algorithm == std::array<std::uint8_t, 2>{'E', 'D'}) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
        crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
        message.assign(digest.begin(), digest.end());
    } else if (sig.algorithm != std::array<std::uint8_t, 2>{'E', 'd'}) {
        finding();
    }
    if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), signer().key.data()) != 0)
        finding();
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), signer().key.data()) !=
        0)
        finding();
    if (auto version = updater::signed_version(sig.trusted_comment)) {
        std::string_view v = *version;
        while (v.starts_with('v')) v.remove_prefix(1);
        if (v != kAnnounced) finding();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (sodium_init() < 0) std::abort();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_base64(input);

    // As the signature of the release.
    if (updater::verify_update_signature(release(kPublicKeyFile, input), bytes_of(kRelease)))
        check_verified_signature(input);

    // As the public key that the real signature is checked against: only
    // the signer's key id and key may pass.
    if (updater::verify_update_signature(release(input, kSignatureFile), bytes_of(kRelease))) {
        auto key = minisign::parse_public_key(input);
        if (!key || key.value().key_id != signer().key_id || key.value().key != signer().key) finding();
    }
    return 0;
}
