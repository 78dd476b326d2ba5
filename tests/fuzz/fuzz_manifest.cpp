// A release manifest body through the client's reader, held against a
// reference reader built on the reference JSON reader: the same bodies are
// refused as not JSON, the same manifests are accepted, with the same
// fields. An accepted manifest then goes through the offer to a build of
// version 0.3.6, which offers exactly the newer versions that name a
// platform entry of this build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "json_reference.h"
#include "updater_component.h"

namespace {

using json_reference::Value;
using tovel_desktop::updater::ReleaseManifest;
using tovel_desktop::updater::ReleaseManifestPlatform;

// simdjson's own limit, beside the limits of its numbers.
constexpr int kReaderDepth = 1024;

// Aborting makes the fuzzer record the input as a crash.
[[noreturn]] void finding() { std::abort(); }

// The normalized form of a URL, so expected URLs compare equal to what the client's reader stores.
std::optional<std::string> url_href(const std::string& text) {
    auto parsed = platform::url::parse_url(text);
    if (!parsed) return std::nullopt;
    return parsed->href();
}

// An object with a repeated key is refused as a whole.
bool unique_keys(const Value& object) {
    std::set<std::string> seen;
    for (const auto& member : object.members)
        if (!seen.insert(member.key).second) return false;
    return true;
}

// Null (or absent) or a string; false for another type.
bool optional_string(const Value* v, std::optional<std::string>& out) {
    if (!v || v->kind == Value::Kind::Null) return true;
    if (v->kind != Value::Kind::String) return false;
    out = v->text;
    return true;
}

// Derives what the client's reader should make of a parsed document: an object with unique keys, a
// version under "version" or "name" but not both, notes and pub_date null or strings, a valid RFC
// 3339 pub_date, and then either platform entries or a top-level url and signature.
std::optional<ReleaseManifest> expected_manifest(const Value& root) {
    if (root.kind != Value::Kind::Object || !unique_keys(root)) return std::nullopt;
    const Value *version = nullptr, *notes = nullptr, *pub_date = nullptr, *platforms = nullptr, *url = nullptr,
                *signature = nullptr;
    for (const auto& [key, value] : root.members) {
        if (key == "version" || key == "name") {
            if (version) return std::nullopt;  // one field under two names
            version = &value;
        }
        // Other keys are ignored; unique_keys has already ensured each appears at most once.
        if (key == "notes") notes = &value;
        if (key == "pub_date") pub_date = &value;
        if (key == "platforms") platforms = &value;
        if (key == "url") url = &value;
        if (key == "signature") signature = &value;
    }
    ReleaseManifest m;
    if (!version || version->kind != Value::Kind::String) return std::nullopt;
    std::string_view version_text = version->text;
    while (!version_text.empty() && version_text.front() == 'v') version_text.remove_prefix(1);
    auto parsed = platform::parse_semver(version_text);
    if (!parsed) return std::nullopt;
    m.version = parsed.value();
    if (!optional_string(notes, m.notes) || !optional_string(pub_date, m.pub_date)) return std::nullopt;
    if (m.pub_date && !tovel_desktop::updater::check_rfc3339(*m.pub_date)) return std::nullopt;
    // A null "platforms" counts as absent and falls through to the top-level url and signature.
    if (platforms && platforms->kind != Value::Kind::Null) {
        if (platforms->kind != Value::Kind::Object || !unique_keys(*platforms)) return std::nullopt;
        m.platforms.emplace();
        for (const auto& [key, entry] : platforms->members) {
            if (entry.kind != Value::Kind::Object || !unique_keys(entry)) return std::nullopt;
            std::optional<std::string> entry_url, entry_signature;
            for (const auto& [field, value] : entry.members) {
                // Fields other than url and signature in an entry are ignored, whatever their
                // type.
                if (field != "url" && field != "signature") continue;
                if (value.kind != Value::Kind::String) return std::nullopt;
                (field == "url" ? entry_url : entry_signature) = value.text;
            }
            // An entry needs both fields.
            if (!entry_url || !entry_signature) return std::nullopt;
            auto href = url_href(*entry_url);
            if (!href) return std::nullopt;
            // Entries keep document order, which same compares position by position.
            m.platforms->emplace_back(key, ReleaseManifestPlatform{*href, *entry_signature});
        }
    } else {
        std::optional<std::string> top_url, top_signature;
        if (!optional_string(url, top_url) || !optional_string(signature, top_signature)) return std::nullopt;
        if (top_url) {
            // Replaced by its normalized href; an unparsable URL refuses the manifest.
            top_url = url_href(*top_url);
            if (!top_url) return std::nullopt;
        }
        // Without platform entries, both top-level fields are required.
        if (!top_url || !top_signature) return std::nullopt;
        m.url = top_url;
        m.signature = top_signature;
    }
    return m;
}

bool same(const ReleaseManifest& a, const ReleaseManifest& b) {
    // Platform lists match only with the same entries in the same order.
    auto same_platforms = [](const auto& x, const auto& y) {
        if (x.has_value() != y.has_value()) return false;
        if (!x) return true;
        if (x->size() != y->size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i)
            if ((*x)[i].first != (*y)[i].first || (*x)[i].second.url != (*y)[i].second.url ||
                (*x)[i].second.signature != (*y)[i].second.signature)
                return false;
        return true;
    };
    return a.version == b.version && a.notes == b.notes && a.pub_date == b.pub_date && a.url == b.url &&
           a.signature == b.signature && same_platforms(a.platforms, b.platforms);
}

void check_offer(const ReleaseManifest& manifest) {
    // Built once and shared by every run; it stands for a build of version 0.3.6.
    static const tovel_desktop::updater::UpdateChecker checker = [] {
        tovel_desktop::updater::UpdateChecker c;
        c.options.app_name = "Tovel";
        c.options.current_version = platform::parse_semver("0.3.6").value();
        return c;
    }();
    // Only strictly greater counts, so a manifest for 0.3.6 itself is not newer.
    const bool newer = platform::compare_versions(manifest.version, checker.options.current_version) > 0;
    const ReleaseManifestPlatform* entry = nullptr;
    if (manifest.platforms) {
        // The nsis key is tried before the plain one, so when both are present the nsis entry is
        // the one expected.
        for (const char* key : {"windows-x86_64-nsis", "windows-x86_64"}) {
            for (const auto& [name, e] : *manifest.platforms)
                if (name == key) {
                    entry = &e;
                    break;
                }
            if (entry) break;
        }
    }
    auto offer = tovel_desktop::updater::offer_from_manifest(checker, manifest);
    if (!newer) {
        // For a version that is not newer, the offer must succeed with no release in it.
        if (!offer || offer.value()) finding();
        return;
    }
    // An accepted manifest without platform entries always has a top-level url and signature, so
    // an offer is expected.
    const bool found = manifest.platforms ? entry != nullptr : true;
    if (offer.ok() != found) finding();
    if (!offer) return;
    const auto& release = *offer.value();
    if (release.version != platform::format_version(manifest.version)) finding();
    // The platform entry's fields win over the top-level ones.
    const std::string& url = entry ? entry->url : *manifest.url;
    const std::string& signature = entry ? entry->signature : *manifest.signature;
    if (release.download_url != url || release.signature != signature) finding();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto read = tovel_desktop::updater::read_release_manifest(body);
    // Null when the reader returned a manifest.
    const auto* error = std::get_if<tovel_desktop::updater::ManifestError>(&read);
    const auto doc = json_reference::read(body);
    // JSON that the reader's numbers or nesting cannot hold may count as
    // no JSON; nothing else may.
    const bool beyond_reader = doc && (doc->has_huge_number || doc->depth > kReaderDepth);
    // Outside those limits, the reader calls a body not JSON exactly when the reference reader
    // refuses it.
    if (!beyond_reader && (error && error->not_json) != !doc) finding();
    if (!doc || beyond_reader) return 0;
    const auto expected = expected_manifest(doc->root);
    // The reader must accept exactly the manifests the reference accepts, and each refusal must
    // carry a description.
    if (expected.has_value() != !error) finding();
    if (error && error->text.empty()) finding();
    if (!expected) return 0;
    // Safe because an expected manifest means the reader reported no error.
    const auto& manifest = std::get<ReleaseManifest>(read);
    if (!same(manifest, *expected)) finding();
    check_offer(manifest);
    return 0;
}
