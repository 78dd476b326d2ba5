/*
 * Implements the checker behind the update flows. build_updater validates options into an
 * UpdateChecker. check_for_update fetches a JSON release manifest over https from each endpoint in
 * turn, reads it strictly (duplicate keys, types, a semver version, an RFC 3339 date) and picks
 * the entry for this target, architecture and installer kind. It then wraps that entry together
 * with the checker options as an OfferedRelease. download_update streams the file into a
 * ByteCollector, reporting each chunk to an optional callback. verify_update_signature checks the
 * bytes against the configured minisign public key and against the version named in the
 * signature's trusted comment.
 */
#include "updater_component.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "minisign.h"
#include "platform/http.h"
#include "platform/memory.h"
#include "platform/services.h"

namespace tovel_desktop::updater {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Far beyond any installer, and still an amount that can be reserved up
// front when a server announces it.
constexpr std::uint64_t kMaxReservation = 1ull << 30;

// The User-Agent value is component name, slash, component version.
std::string user_agent() { return std::string(kComponentName) + "/" + std::string(kComponentVersion); }

// Compares names case-insensitively in ASCII; a length mismatch skips the character loop.
bool has_header(const std::vector<platform::HttpHeader>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (h.name.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(h.name[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return true;
    }
    return false;
}

std::vector<platform::HttpHeader> request_headers(std::vector<platform::HttpHeader> extra, std::string_view accept) {
    // A caller-supplied Accept wins over the default; User-Agent is always appended after the
    // caller's headers.
    if (!has_header(extra, "Accept")) extra.push_back({"Accept", std::string(accept)});
    extra.push_back({"User-Agent", user_agent()});
    return extra;
}

// Any 2xx code counts as success.
bool is_success(int status) { return status >= 200 && status <= 299; }

// --- Reading the manifest ------------------------------------------------------

std::string describe(element value) {
    // Maps a JSON value's type to the phrase used in error texts. Both integer kinds read "an
    // integer"; only DOUBLE reads "a number".
    switch (value.type()) {
        case element_type::ARRAY:
            return "an array";
        case element_type::OBJECT:
            return "an object";
        case element_type::INT64:
        case element_type::UINT64:
            return "an integer";
        case element_type::DOUBLE:
            return "a number";
        case element_type::STRING:
            return "a string";
        case element_type::BOOL:
            return "a boolean";
        case element_type::NULL_VALUE:
            return "null";
    }
    // Reached for any type the switch does not list.
    return "a value";
}

std::string invalid_type(std::string_view key, std::string_view expected, element found) {
    // For example, key "notes", expected "a string" and found 5 give "invalid type for `notes`:
    // expected a string, found an integer".
    return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected) + ", found " +
           describe(found);
}

// A text field, or none for null. The error is the type mismatch.
platform::Result<std::optional<std::string>> optional_text(std::string_view key, element value) {
    // JSON null yields an empty optional, not an error.
    if (value.is_null()) return std::optional<std::string>{};
    std::string_view text;
    if (value.get_string().get(text)) return platform::Error(invalid_type(key, "a string", value));
    return std::optional<std::string>(std::string(text));
}

platform::Result<std::string> url_text(std::string_view text) {
    // The URL is parsed and re-serialised through href(), so the stored text is the parser's form;
    // a parse failure returns the parser's message.
    auto parsed = platform::url::parse(text);
    if (auto* e = std::get_if<platform::url::ParseError>(&parsed)) return platform::Error(e->message);
    return std::get<platform::url::Url>(parsed).href();
}

platform::Result<ReleaseManifestPlatform> read_platform(std::string_view key, element value) {
    simdjson::dom::object object;
    if (value.get_object().get(object)) return platform::Error(invalid_type(key, "an object", value));
    // The set holds views into the parsed document, which are valid only while the caller's parser
    // lives.
    std::set<std::string_view> seen;
    std::optional<std::string> url, signature;
    for (auto field : object) {
        // Every key counts toward the duplicate check, including keys the loop otherwise ignores.
        if (!seen.insert(field.key).second) return platform::Error("duplicate field `" + std::string(field.key) + "`");
        if (field.key == "url" || field.key == "signature") {
            std::string_view text;
            if (field.value.get_string().get(text))
                return platform::Error(invalid_type(field.key, "a string", field.value));
            if (field.key == "url") {
                auto parsed = url_text(text);
                if (!parsed) return parsed.take_error();
                url = std::move(parsed.value());
            } else {
                signature = std::string(text);
            }
        }
    }
    // Both url and signature are required in each platform entry; unknown keys are ignored.
    if (!url) return platform::Error(std::string("missing field `url`"));
    if (!signature) return platform::Error(std::string("missing field `signature`"));
    return ReleaseManifestPlatform{std::move(*url), std::move(*signature)};
}

platform::Result<ReleaseManifest> read_manifest_value(element root) {
    simdjson::dom::object object;
    if (root.get_object().get(object))
        return platform::Error("invalid type: expected the release manifest object, found " + describe(root));

    std::set<std::string_view> seen;
    std::optional<element> version, notes, pub_date, platforms, url, signature;
    for (auto field : object) {
        // Duplicates are rejected before a key is even recognised.
        if (!seen.insert(field.key).second) return platform::Error("duplicate field `" + std::string(field.key) + "`");
        std::optional<element>* slot = nullptr;
        // "version" and "name" share one slot, so a manifest with both fails as a duplicate
        // version.
        if (field.key == "version" || field.key == "name") slot = &version;
        if (field.key == "notes") slot = &notes;
        if (field.key == "pub_date") slot = &pub_date;
        if (field.key == "platforms") slot = &platforms;
        if (field.key == "url") slot = &url;
        if (field.key == "signature") slot = &signature;
        // Unknown keys are skipped, but they still went through the duplicate check above.
        if (!slot) continue;  // keys the manifest does not define
        // `name` is another spelling of `version`, not a second field.
        if (*slot) return platform::Error(std::string("duplicate field `version`"));
        *slot = field.value;
    }

    ReleaseManifest manifest;
    if (!version) return platform::Error(std::string("missing field `version`"));
    std::string_view version_text;
    if (version->get_string().get(version_text)) return platform::Error(invalid_type("version", "a string", *version));
    while (version_text.starts_with('v')) version_text.remove_prefix(1);
    auto parsed = platform::parse_semver(version_text);
    if (!parsed) return parsed.take_error();
    manifest.version = std::move(parsed.value());

    if (notes) {
        auto text = optional_text("notes", *notes);
        if (!text) return text.take_error();
        manifest.notes = std::move(text.value());
    }
    if (pub_date) {
        auto text = optional_text("pub_date", *pub_date);
        if (!text) return text.take_error();
        // A null pub_date is accepted and left unset; a string must pass check_rfc3339.
        if (text.value()) {
            if (auto valid = check_rfc3339(*text.value()); !valid)
                return platform::Error("invalid value for `pub_date`: " + valid.error().message);
            manifest.pub_date = std::move(text.value());
        }
    }
    // A present, non-null platforms map takes over completely: the top-level url and signature are
    // then not read at all. Every entry is read, so one bad entry fails the whole manifest even if
    // it is not this machine's.
    if (platforms && !platforms->is_null()) {
        simdjson::dom::object map;
        if (platforms->get_object().get(map))
            return platform::Error(invalid_type("platforms", "an object", *platforms));
        std::set<std::string_view> keys;
        manifest.platforms.emplace();
        for (auto entry : map) {
            if (!keys.insert(entry.key).second)
                return platform::Error("duplicate key `" + std::string(entry.key) + "` in `platforms`");
            auto read = read_platform(entry.key, entry.value);
            if (!read) return read.take_error();
            // Entries keep their order in the document.
            manifest.platforms->emplace_back(std::string(entry.key), std::move(read.value()));
        }
    } else {
        // Without `platforms` the top-level pair serves every platform.
        std::optional<std::string> url_value, signature_value;
        if (url) {
            auto text = optional_text("url", *url);
            if (!text) return text.take_error();
            if (text.value()) {
                auto parsed_url = url_text(*text.value());
                if (!parsed_url) return parsed_url.take_error();
                url_value = std::move(parsed_url.value());
            }
        }
        if (signature) {
            auto text = optional_text("signature", *signature);
            if (!text) return text.take_error();
            signature_value = std::move(text.value());
        }
        // A null or absent url or signature ends here, so a manifest needs either platforms or
        // both top-level fields.
        if (!url_value) return platform::Error(std::string("the `url` field was not set on the updater response"));
        if (!signature_value)
            return platform::Error(std::string("the `signature` field was not set on the updater response"));
        manifest.url = std::move(url_value);
        manifest.signature = std::move(signature_value);
    }
    return manifest;
}

// --- Receiving answers ------------------------------------------------------------

// The manifest request: the status, and the body only when it is read.
class ManifestReceiver final : public platform::HttpReceiver {
public:
    bool on_head(const platform::HttpResponseHead& head) override {
        // Per the class comment, the return value decides whether the body is delivered: only for
        // a 2xx status other than 204.
        status = head.status;
        return is_success(status) && status != 204;
    }
    // Chunks are appended in arrival order.
    void on_chunk(std::span<const std::uint8_t> chunk) override { body.append(chunk.begin(), chunk.end()); }

    int status = 0;
    std::string body;
};

// The downloaded file. With its length announced it goes straight into one
// buffer of that size; without, into blocks taken from the system, so that
// no growing copy runs while the data arrives, and the blocks become one
// buffer at the end, each given back as soon as it has been copied.
class ByteCollector {
public:
    void expect(std::uint64_t total) {
        // A hint only: the body is neither cut nor checked against it.
        single_.reserve(static_cast<std::size_t>(std::min(total, kMaxReservation)));
        platform::advise_sequential_fill(single_.data(), single_.capacity());
        announced_ = true;
    }
    void append(std::span<const std::uint8_t> chunk) {
        if (announced_) {
            // After a reallocation the sequential-fill advice is given again for the new buffer.
            const auto capacity = single_.capacity();
            single_.insert(single_.end(), chunk.begin(), chunk.end());
            if (single_.capacity() != capacity) platform::advise_sequential_fill(single_.data(), single_.capacity());
            return;
        }
        // An 8 MiB block is started only when the last one is full. For example, 20 MiB arriving
        // in any pieces fills two blocks and leaves last_used_ at 4 MiB in a third.
        while (!chunk.empty()) {
            if (blocks_.empty() || last_used_ == kBlockSize) {
                blocks_.emplace_back(kBlockSize);
                last_used_ = 0;
            }
            auto n = std::min(chunk.size(), kBlockSize - last_used_);
            std::copy_n(chunk.begin(), n, blocks_.back().data() + last_used_);
            last_used_ += n;
            chunk = chunk.subspan(n);
        }
    }
    std::vector<std::uint8_t> take() {
        if (announced_) return std::move(single_);
        std::vector<std::uint8_t> out;
        if (blocks_.empty()) return out;
        // The exact total: with three blocks and 4 MiB in the last, (3 − 1) × 8 MiB + 4 MiB = 20
        // MiB.
        out.reserve((blocks_.size() - 1) * kBlockSize + last_used_);
        platform::advise_sequential_fill(out.data(), out.capacity());
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            // Only the last block can be partly filled, since a new one starts only when the
            // previous one is full.
            const std::size_t used = i + 1 == blocks_.size() ? last_used_ : kBlockSize;
            out.insert(out.end(), blocks_[i].data(), blocks_[i].data() + used);
            // Replacing the block right after its copy gives its memory back before the next one
            // is copied.
            blocks_[i] = platform::PageBlock(0);
        }
        blocks_.clear();
        return out;
    }

private:
    static constexpr std::size_t kBlockSize = 8u << 20;
    // Set only by expect(), before any data; it picks one mode for the whole download in both
    // append and take.
    bool announced_ = false;
    std::vector<std::uint8_t> single_;
    std::vector<platform::PageBlock> blocks_;
    // Bytes used in the last block; earlier blocks are always full.
    std::size_t last_used_ = 0;
};

class DownloadReceiver final : public platform::HttpReceiver {
public:
    explicit DownloadReceiver(const ChunkCallback& callback) : callback_(callback) {}

    // A non-2xx head stops the download. An unparsable or absent Content-Length leaves total_
    // unset, so the collector uses blocks.
    bool on_head(const platform::HttpResponseHead& head) override {
        status = head.status;
        if (!is_success(status)) return false;
        if (const std::string* length = head.header("Content-Length")) total_ = parse_content_length(*length);
        if (total_) body.expect(*total_);
        return true;
    }
    void on_chunk(std::span<const std::uint8_t> chunk) override {
        // The callback sees each chunk's size and the same announced total every time, before the
        // data is stored.
        if (callback_) callback_(chunk.size(), total_);
        body.append(chunk);
    }

    int status = 0;
    ByteCollector body;

private:
    // Held by reference: valid only as long as download_update's on_chunk argument, which outlives
    // this receiver there.
    const ChunkCallback& callback_;
    std::optional<std::uint64_t> total_;
};

// --- Signatures ---------------------------------------------------------------

std::string undecodable_text(std::string_view base64) {
    // Quotes the original base64 text so the offending value is visible in the error.
    return "The signature " + std::string(base64) +
           " failed to decode: it must be a valid base64 string, and it must be the contents of the signature file "
           "produced by the packaging tool, as a string.";
}

// Base64, then UTF-8 text.
platform::Result<std::string> decode_file_text(std::string_view base64) {
    // Base64 errors come from the minisign decoder; decoded bytes that are not valid UTF-8 get the
    // message above instead.
    auto bytes = minisign::decode_base64(base64);
    if (!bytes) return bytes.take_error();
    std::string text(bytes.value().begin(), bytes.value().end());
    if (!simdjson::validate_utf8(text.data(), text.size())) return platform::Error(undecodable_text(base64));
    return text;
}

std::string strip_leading_v(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    return std::string(text);
}

// --- Dates ----------------------------------------------------------------------

class DateReader {
public:
    // Reads left to right with a cursor that only moves forward. fail() keeps the first message,
    // so a chain of steps joined by && reports the earliest step that failed.
    explicit DateReader(std::string_view text) : text_(text) {}

    // `count` digits as a number; false with the error noted.
    bool digits(int count, int& value) {
        // At most four digits are read, so the value fits an int.
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= text_.size()) return fail("premature end of input");
            char c = text_[pos_];
            if (c < '0' || c > '9') return fail("input contains invalid characters");
            value = value * 10 + (c - '0');
            ++pos_;
        }
        return true;
    }
    // Accepts any one character of choices; "Tt" takes either case.
    bool literal(std::string_view choices) {
        if (pos_ >= text_.size()) return fail("premature end of input");
        if (choices.find(text_[pos_]) == std::string_view::npos) return fail("input contains invalid characters");
        ++pos_;
        return true;
    }
    // Empty at the end of the text.
    std::optional<char> peek() const { return pos_ < text_.size() ? std::optional<char>(text_[pos_]) : std::nullopt; }
    // Does no bounds check; callers peek before skipping.
    void skip() { ++pos_; }
    bool at_end() const { return pos_ >= text_.size(); }
    // Returns false so it can end a step or a && chain directly.
    bool fail(const char* text) {
        if (error_.empty()) error_ = text;
        return false;
    }
    const std::string& error() const { return error_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 has a 28-day February, 2000 and 2024 have 29. month must be 1 to 12;
    // check_rfc3339 tests the month before calling.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// --- Public operations ------------------------------------------------------------

std::optional<std::string> installer_name(BundleKind kind) {
    // Unknown yields no name, so only the installer-less platform key is tried.
    switch (kind) {
        case BundleKind::Deb:
            return "deb";
        case BundleKind::Rpm:
            return "rpm";
        case BundleKind::AppImage:
            return "appimage";
        case BundleKind::Msi:
            return "msi";
        case BundleKind::Nsis:
            return "nsis";
        case BundleKind::Unknown:
            break;
    }
    return std::nullopt;
}

platform::Result<UpdateChecker> build_updater(CheckerOptions options) {
    // The checks run in order: every endpoint must be https, then the executable's folder must be
    // known, then at least one endpoint must exist. With no endpoints the first check passes
    // trivially.
    for (const auto& endpoint : options.endpoints)
        if (endpoint.scheme != "https")
            return platform::Error(
                std::string("The configured updater endpoint must use a secure protocol like `https`."));
    auto exe = platform::current_exe_path();
    if (!exe || exe.value().parent_path().empty())
        return platform::Error(std::string("Failed to determine updater package extract path."));
    if (options.endpoints.empty()) return platform::Error(std::string("Updater does not have any endpoints set."));
    UpdateChecker checker;
    // The checker keeps the folder that holds the running executable.
    checker.executable_folder = exe.value().parent_path();
    checker.options = std::move(options);
    return checker;
}

platform::Result<std::optional<OfferedRelease>> check_for_update(const UpdateChecker& checker) {
    std::optional<platform::Error> remembered;
    std::optional<ReleaseManifest> manifest;
    // Endpoints are tried in order. Transport errors and invalid-but-JSON manifests are remembered
    // and the next endpoint is tried; a non-2xx status is skipped without changing the remembered
    // error.
    for (const auto& endpoint : checker.options.endpoints) {
        platform::HttpRequest request;
        request.url = endpoint.href();
        request.headers = request_headers({}, "application/json");
        request.time_limit = checker.options.time_limit;
        // The endpoint must be https, and so must every redirect from it.
        request.https_only = true;
        ManifestReceiver answer;
        if (auto sent = platform::http_get(request, answer); !sent) {
            remembered = sent.take_error();
            continue;
        }
        if (!is_success(answer.status)) continue;
        // 204 means no update, and ends the search at once.
        if (answer.status == 204) return std::optional<OfferedRelease>{};
        auto read = read_release_manifest(answer.body);
        if (auto* error = std::get_if<ManifestError>(&read)) {
            // A body that is not JSON ends the search at once; the other endpoints are not tried.
            if (error->not_json) return platform::Error(error->text);
            remembered = platform::Error(error->text);
            continue;
        }
        manifest = std::get<ReleaseManifest>(std::move(read));
        // A later success clears an earlier endpoint's error.
        remembered.reset();
        break;
    }
    if (remembered) return std::move(*remembered);
    // Reached only when every endpoint answered with a non-2xx status.
    if (!manifest) return platform::Error(std::string("Could not fetch a valid release JSON from the remote"));
    return offer_from_manifest(checker, std::move(*manifest));
}

platform::Result<std::vector<std::uint8_t>> download_update(const OfferedRelease& release,
                                                            const ChunkCallback& on_chunk) {
    platform::HttpRequest request;
    request.url = release.download_url;
    // The release's own headers go first, so one of them may replace the default Accept. No time
    // limit is set on the download.
    request.headers = request_headers(release.headers, "application/octet-stream");
    DownloadReceiver answer(on_chunk);
    if (auto sent = platform::http_get(request, answer); !sent) return sent.take_error();
    // A non-2xx status becomes the text from download_status_text.
    if (!is_success(answer.status)) return platform::Error(download_status_text(answer.status));
    return answer.body.take();
}

platform::Result<void> verify_update_signature(const OfferedRelease& release, std::span<const std::uint8_t> bytes) {
    // Key and signature are each base64 over text. The order is decode key, parse key, decode
    // signature, parse signature, verify the bytes, then compare versions.
    auto key_file = decode_file_text(release.public_key);
    if (!key_file) return key_file.take_error();
    auto key = minisign::parse_public_key(key_file.value());
    if (!key) return key.take_error();
    auto signature_file = decode_file_text(release.signature);
    if (!signature_file) return signature_file.take_error();
    auto signature = minisign::parse_signature(signature_file.value());
    if (!signature) return signature.take_error();
    if (auto verified = minisign::verify(key.value(), signature.value(), bytes); !verified) return verified;
    // A trusted comment with no version field skips the version comparison.
    if (auto signed_for = signed_version(signature.value().trusted_comment);
        signed_for && !signed_version_matches(*signed_for, release.version))
        return platform::Error("The update was signed for version " + *signed_for +
                               " but the update endpoint announced version " + release.version +
                               ". The endpoint response may have been tampered with to force installing a different "
                               "release.");
    return platform::success();
}

std::string format_updater_error(const platform::Error& error) { return error.display(); }

std::variant<ReleaseManifest, ManifestError> read_release_manifest(std::string_view body) {
    simdjson::dom::parser parser;
    simdjson::padded_string padded(body);
    element root;
    // not_json is true only when the body fails to parse as JSON; check_for_update stops at once
    // in that case but tries the next endpoint otherwise.
    if (parser.parse(padded).get(root)) return ManifestError{true, "error decoding response body"};
    auto manifest = read_manifest_value(root);
    if (!manifest) return ManifestError{false, manifest.error().message};
    return std::move(manifest.value());
}

platform::Result<void> check_rfc3339(std::string_view text) {
    // Accepts YYYY-MM-DD, a T or t, HH:MM:SS, an optional fraction, then Z, z or ±HH:MM; a space
    // separator is rejected.
    DateReader r(text);
    int year, month, day, hour, minute, second;
    bool ok = r.digits(4, year) && r.literal("-") && r.digits(2, month) && r.literal("-") && r.digits(2, day) &&
              r.literal("Tt") && r.digits(2, hour) && r.literal(":") && r.digits(2, minute) && r.literal(":") &&
              r.digits(2, second);
    // A fraction needs at least one digit; the rest are skipped and not kept.
    if (ok && r.peek() == '.') {
        r.skip();
        int digit;
        ok = r.digits(1, digit);
        while (ok && r.peek() && *r.peek() >= '0' && *r.peek() <= '9') r.skip();
    }
    int offset_hour = 0, offset_minute = 0;
    if (ok) {
        auto zone = r.peek();
        // A timestamp without a zone fails as premature end of input.
        if (!zone) {
            ok = r.fail("premature end of input");
        } else if (*zone == 'Z' || *zone == 'z') {
            r.skip();
        } else {
            ok = r.literal("+-") && r.digits(2, offset_hour) && r.literal(":") && r.digits(2, offset_minute);
        }
    }
    // Syntax is checked first, then ranges, then trailing text. "2024-02-30T10:00:00Z" passes the
    // syntax but fails the range check, as February 2024 has 29 days.
    if (!ok) return platform::Error(r.error());
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60 || offset_hour > 23 || offset_minute > 59)
        return platform::Error(std::string("input is out of range"));
    if (!r.at_end()) return platform::Error(std::string("trailing input"));
    return platform::success();
}

std::vector<std::string> platform_candidates(std::string_view target, std::string_view arch,
                                             const std::optional<std::string>& installer) {
    // For example, target "windows", arch "x86_64" and installer "nsis" give
    // ["windows-x86_64-nsis", "windows-x86_64"], tried in that order.
    std::string base = std::string(target) + "-" + std::string(arch);
    std::vector<std::string> out;
    if (installer) out.push_back(base + "-" + *installer);
    out.push_back(base);
    return out;
}

platform::Result<std::optional<OfferedRelease>> offer_from_manifest(const UpdateChecker& checker,
                                                                    ReleaseManifest manifest) {
    const auto& options = checker.options;
    // Only a strictly greater version is offered; an equal or older one yields no release.
    if (platform::compare_versions(manifest.version, options.current_version) != std::strong_ordering::greater)
        return std::optional<OfferedRelease>{};

    auto candidates = platform_candidates(options.target, options.arch, installer_name(options.bundle));
    const ReleaseManifestPlatform* chosen = nullptr;
    ReleaseManifestPlatform top_level;
    std::string chosen_key;
    // With a platforms map, the first candidate present wins. Without one, the top-level pair is
    // taken on the first candidate, so chosen_key is then the installer-specific name when there
    // is one.
    for (const auto& key : candidates) {
        if (manifest.platforms) {
            for (const auto& [name, entry] : *manifest.platforms)
                if (name == key) {
                    chosen = &entry;
                    break;
                }
        } else if (manifest.url && manifest.signature) {
            top_level = {*manifest.url, *manifest.signature};
            chosen = &top_level;
        }
        if (chosen) {
            chosen_key = key;
            break;
        }
    }
    if (!chosen) {
        std::string list = "[";
        // The list quotes each candidate and separates them with ", ", as in
        // ["windows-x86_64-nsis", "windows-x86_64"].
        for (std::size_t i = 0; i < candidates.size(); ++i) list += (i ? ", \"" : "\"") + candidates[i] + "\"";
        list += "]";
        return platform::Error("None of the fallback platforms `" + list +
                               "` were found in the response `platforms` object");
    }

    OfferedRelease release;
    release.version = platform::format_version(manifest.version);
    release.date = manifest.pub_date;
    release.notes = manifest.notes;
    // chosen may point into manifest.platforms, so these fields are copied before the manifest is
    // moved below.
    release.download_url = chosen->url;
    release.signature = chosen->signature;
    release.platform_key = chosen_key;
    release.manifest = std::move(manifest);
    release.app_name = options.app_name;
    release.current_version = options.current_version;
    release.public_key = options.public_key;
    release.install_mode = options.install_mode;
    release.installer_args = options.installer_args;
    release.process_args = options.process_args;
    release.relaunch = options.relaunch;
    release.on_before_exit = options.on_before_exit;
    return std::optional<OfferedRelease>(std::move(release));
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    // Only printable ASCII and tab pass; a space then fails the digit loop. "+1024" gives 1024,
    // while "" and " 1024" give nothing.
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (!((u >= 0x20 && u <= 0x7E) || u == '\t')) return std::nullopt;
    }
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Stops before n × 10 + digit would exceed UINT64_MAX, returning nothing instead of
        // wrapping.
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

std::string download_status_text(int status) {
    // A status with no known reason phrase reads "<unknown status code>" after the number.
    auto phrase = platform::http_reason_phrase(status);
    return "`Download request failed with status: " + std::to_string(status) + " " +
           std::string(phrase ? *phrase : "<unknown status code>") + "`";
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    // Scans tab-separated fields and returns the text after the first "version:" prefix. For
    // example, "timestamp:1\tversion:1.2.0" gives "1.2.0"; with no such field, nothing.
    while (true) {
        auto tab = trusted_comment.find('\t');
        std::string_view field = trusted_comment.substr(0, tab);
        if (field.starts_with("version:")) return std::string(field.substr(8));
        if (tab == std::string_view::npos) return std::nullopt;
        trusted_comment.remove_prefix(tab + 1);
    }
}

bool signed_version_matches(std::string_view signed_text, std::string_view announced) {
    // Compares as semver after stripping leading 'v', so "v2.0.0" matches "2.0.0"; if either side
    // fails to parse, the raw texts must match exactly.
    auto a = platform::parse_semver(strip_leading_v(signed_text));
    auto b = platform::parse_semver(strip_leading_v(announced));
    if (a && b) return a.value() == b.value();
    return signed_text == announced;
}

}  // namespace tovel_desktop::updater
