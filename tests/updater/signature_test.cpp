// Signature checks against files signed by the real minisign tool, in both
// its forms, with and without a signed version, and against every way a
// signature can be wrong.
#include "minisign.h"
#include "updater_component.h"
#include "updater_support.h"

namespace {

using namespace tovel_desktop::updater;
using tovel_test::Bytes;
using tovel_test::lines_of;
using tovel_test::SigningKey;

// Message text with two "{}" placeholders: the first takes the version in the signed comment, the
// second the version the endpoint announced.
const char* const kMismatch =
    "The update was signed for version {} but the update endpoint announced version {}. The endpoint response may "
    "have been tampered with to force installing a different release.";

// Builds the expected error by filling the placeholders in order, so mismatch("0.3.8", "0.3.7")
// reads "signed for version 0.3.8 but the update endpoint announced version 0.3.7".
std::string mismatch(std::string_view signed_for, std::string_view announced) {
    const std::string_view format = kMismatch;
    const std::size_t first = format.find("{}");
    // The search starts at first + 2 so that it does not find the first placeholder again.
    const std::size_t second = format.find("{}", first + 2);
    std::string text(format.substr(0, first));
    // The text between the placeholders starts at first + 2 and runs second - first - 2
    // characters.
    text.append(signed_for).append(format.substr(first + 2, second - first - 2)).append(announced);
    text.append(format.substr(second + 2));
    return text;
}

OfferedRelease release(const std::string& version, const std::string& public_key, const std::string& signature) {
    OfferedRelease r;
    r.version = version;
    r.public_key = public_key;
    r.signature = signature;
    return r;
}

// Each outcome becomes one string, either "ok" or the error's message, so each row compares a
// single value.
std::string verdict(const OfferedRelease& r, const Bytes& bytes) {
    auto v = verify_update_signature(r, bytes);
    return v ? "ok" : v.error().message;
}

// The signature file again from its lines.
std::string file_of(const std::vector<std::string>& lines) {
    std::string out;
    // Every line, the last included, ends with a newline, so the joined lines form a whole
    // signature file again.
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// key signs the test files, and other is a second key used only to get a signature whose key does
// not match. file is a fake installer of 100000 bytes.
class Signatures : public ::testing::Test {
protected:
    SigningKey key;
    SigningKey other;
    Bytes file = tovel_test::fake_installer(100'000);
};

// Only a field that begins with "version:" in the trusted comment is compared with the announced
// version, and only if there is one. The comparison ignores a leading v but keeps build metadata
// and any other text as written.
TEST_F(Signatures, BothFormsAndTheSignedVersionRule) {
    struct Row {
        const char* what;
        bool legacy;
        std::optional<std::string> comment;
        std::string announced;
        std::string expected;
    };
    const Row rows[] = {
        {"prehashed, minisign's own comment", false, std::nullopt, "0.3.7", "ok"},
        {"legacy, minisign's own comment", true, std::nullopt, "0.3.7", "ok"},
        {"prehashed, same version", false, "version:0.3.7", "0.3.7", "ok"},
        {"legacy, same version", true, "timestamp:1\tversion:0.3.7", "0.3.7", "ok"},
        {"signed with a leading v", false, "version:v0.3.7", "0.3.7", "ok"},
        {"signed for a later version", false, "timestamp:1\tversion:0.3.8\tfile:t.exe", "0.3.7",
         mismatch("0.3.8", "0.3.7")},
        {"legacy, signed for a later version", true, "version:0.3.8", "0.3.7", mismatch("0.3.8", "0.3.7")},
        {"build metadata counts", false, "version:0.3.7+2", "0.3.7+1", mismatch("0.3.7+2", "0.3.7+1")},
        {"not a version: compared as written", false, "version:0.3.7-final!", "0.3.7",
         mismatch("0.3.7-final!", "0.3.7")},
        {"a version field elsewhere in a field does not count", false, "note:version:0.3.8", "0.3.7", "ok"},
    };
    for (const auto& row : rows) {
        // The options are the legacy flag and the trusted comment, where nullopt keeps the comment
        // minisign writes itself.
        auto signature = key.sign(file, {row.legacy, row.comment});
        EXPECT_EQ(verdict(release(row.announced, key.public_key_base64(), signature), file), row.expected) << row.what;
    }
}

// Each row departs from the good signature in one way, and its expected text is the exact message
// the verifier gives for that fault.
TEST_F(Signatures, EveryWayASignatureCanBeWrong) {
    const std::string public_key = key.public_key_base64();
    const std::string good_text = key.sign_text(file, {false, "version:0.3.7"});
    const std::string good = tovel_test::base64(good_text);

    Bytes tampered = file;
    // Flips the lowest bit of the middle byte, index 50000 of 100000, so the size stays the same
    // and only the content differs.
    tampered[tampered.size() / 2] ^= 0x01;

    // The trusted comment of another signature by the same key.
    auto swapped_lines = lines_of(good_text);
    // Index 2 holds the trusted comment line. This one is valid and from the same key, but it
    // belongs to another signature, and the expected failure shows the comment is checked with
    // that signature.
    swapped_lines[2] = lines_of(key.sign_text(file, {false, "version:0.3.6"}))[2];
    // A comment changed by hand.
    auto edited_lines = lines_of(good_text);
    // Keeps the same version and adds a tab and one more field, so only the signed text changes.
    edited_lines[2] = "trusted comment: version:0.3.7\tnote";
    // The signature line with another algorithm, key id and bytes kept.
    auto algorithm_lines = lines_of(good_text);
    {
        // Index 1 is the base64 signature line. value() assumes it decodes, and only byte 1 is
        // changed before the line is encoded again.
        auto raw = tovel_desktop::minisign::decode_base64(algorithm_lines[1]).value();
        raw[1] = 'X';
        algorithm_lines[1] = tovel_test::base64(std::string(raw.begin(), raw.end()));
    }

    // Three bytes that are not valid UTF-8, wrapped in base64, so that the outer decode succeeds
    // and the text check fails.
    const std::string not_utf8 = tovel_test::base64("\xff\xfe\xfd");
    struct Row {
        const char* what;
        std::string public_key;
        std::string signature;
        // A pointer lets each row use either file or tampered without copying the bytes.
        const Bytes* bytes;
        std::string expected;
    };
    const Row rows[] = {
        {"the signed file", public_key, good, &file, "ok"},
        {"one byte changed", public_key, good, &tampered, "The signature verification failed"},
        {"legacy, one byte changed", public_key, key.sign(file, {true, std::nullopt}), &tampered,
         "The signature verification failed"},
        {"another key's signature", public_key, other.sign(file), &file,
         "The signature was created with a different key than the one provided"},
        {"a swapped trusted comment", public_key, tovel_test::base64(file_of(swapped_lines)), &file,
         "The signature verification failed"},
        {"an edited trusted comment", public_key, tovel_test::base64(file_of(edited_lines)), &file,
         "The signature verification failed"},
        {"another algorithm", public_key, tovel_test::base64(file_of(algorithm_lines)), &file,
         "Unexpected signature algorithm"},
        {"signature not base64", public_key, "c2lnZg", &file, "Invalid input length."},
        {"signature with a stray symbol", public_key, std::string("*").append(good, 1), &file,
         "Invalid symbol 42, offset 0."},
        {"public key not base64", "a2V5!", good, &file, "Invalid symbol 33, offset 4."},
        {"signature not UTF-8", public_key, not_utf8, &file,
         "The signature " + not_utf8 +
             " failed to decode: it must be a valid base64 string, and it must be the contents of the signature file "
             "produced by the packaging tool, as a string."},
        {"public key not UTF-8", not_utf8, good, &file,
         "The signature " + not_utf8 +
             " failed to decode: it must be a valid base64 string, and it must be the contents of the signature file "
             "produced by the packaging tool, as a string."},
        {"a public key given as the signature", public_key, public_key, &file, "Invalid encoding in minisign data"},
        {"the signature given as the public key", good, good, &file, "Invalid encoding in minisign data"},
    };
    // Every row announces 0.3.7, the version good was signed for, so only the row's own fault can
    // make the check fail.
    for (const auto& row : rows)
        EXPECT_EQ(verdict(release("0.3.7", row.public_key, row.signature), *row.bytes), row.expected) << row.what;
}

}  // namespace
