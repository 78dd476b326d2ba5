/*
 * Computes content-security-policy hash sources for an HTML page's inline scripts and styles and
 * compresses content with Brotli. inline_hashes walks the page from '<' to '<', skipping comments,
 * using tag_end to find where each tag ends while respecting quotes, and refusing any start tag
 * whose attribute_names include style or a name starting with "on". For a script or style element
 * it finds the end tag in a lower-cased copy of the page and passes the raw body to hash_source,
 * which removes CR from CR LF pairs and returns the quoted base64 SHA-256. Scripts with a src
 * attribute add no hash; styles always do.
 */
#include "asset_encoding.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace embed_assets {
namespace {

// Lowers byte by byte through unsigned char, so bytes above 127 are passed to tolower safely; the
// length never changes, which lets offsets found in the lowered copy index the original text.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The space characters HTML separates attributes with; the vertical tab is not among them.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The position just past the '>' that ends the tag opened at `open`, quotes
// respected; npos when the tag never ends.
std::size_t tag_end(std::string_view html, std::size_t open) {
    // quote holds the open quote character, 0 outside quotes, so in <a title="x>y"> the inner '>'
    // does not end the tag.
    char quote = 0;
    for (std::size_t i = open + 1; i < html.size(); ++i) {
        char c = html[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The attribute names of one start tag ("<name a=1 b>"), in lower case.
std::vector<std::string> attribute_names(std::string_view tag) {
    std::vector<std::string> names;
    // Starts at 1 to step over the '<' before skipping the element name.
    std::size_t i = 1;
    while (i < tag.size() && !is_space(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;  // the element name
    while (i < tag.size()) {
        while (i < tag.size() && (is_space(tag[i]) || tag[i] == '/')) ++i;
        if (i >= tag.size() || tag[i] == '>') break;
        std::size_t start = i;
        while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/') ++i;
        names.push_back(lower(tag.substr(start, i - start)));
        while (i < tag.size() && is_space(tag[i])) ++i;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && is_space(tag[i])) ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                char quote = tag[i++];
                while (i < tag.size() && tag[i] != quote) ++i;
                // Steps past the closing quote; an unclosed quote leaves i beyond the end, which
                // ends the outer loop.
                ++i;
            } else {
                while (i < tag.size() && !is_space(tag[i]) && tag[i] != '>') ++i;
            }
        }
    }
    return names;
}

std::string element_name(std::string_view tag) {
    std::size_t i = 1;
    while (i < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[i])) || tag[i] == '-')) ++i;
    return lower(tag.substr(1, i - 1));
}

}  // namespace

std::string hash_source(std::string_view text) {
    // Only the hash is used, which needs no set-up, but the library asks to
    // be initialised before any call.
    static const bool initialised = sodium_init() >= 0;
    (void)initialised;
    std::string normalized;
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly followed by LF is dropped; a lone CR stays in the hashed text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normalized += text[i];
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(normalized.data()), normalized.size());
    // The encoded-length macro counts a terminating NUL, which is where std::string(base64.data())
    // stops.
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> base64{};
    sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64.data()) + "'";
}

platform::Result<std::string> brotli_compress(std::string_view content) {
    // A bound of zero is treated as failure rather than passed to the encoder.
    std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
    // size goes in as the buffer's capacity and comes back as the number of bytes written, to
    // which out is then shrunk.
    std::size_t size = out.size();
    if (out.empty() || !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                              content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                                              &size, reinterpret_cast<std::uint8_t*>(out.data())))
        return platform::Error("Brotli compression failed");
    out.resize(size);
    return out;
}

platform::Result<InlineHashes> inline_hashes(std::string_view html) {
    InlineHashes hashes;
    // Used only to find end tags regardless of case; it has the same length as html, so positions
    // carry over.
    const std::string folded = lower(html);
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        if (html.compare(at, 4, "<!--") == 0) {
            std::size_t close = html.find("-->", at + 4);
            // An unclosed comment ends the scan, keeping the hashes found so far.
            if (close == std::string_view::npos) break;
            at = close + 3;
            continue;
        }
        // Only '<' followed by a letter opens a start tag; end tags and "<!" declarations are
        // skipped up to their '>'.
        bool start_tag = at + 1 < html.size() && std::isalpha(static_cast<unsigned char>(html[at + 1]));
        std::size_t end = tag_end(html, at);
        // A tag that never ends also stops the scan without error.
        if (end == std::string_view::npos) break;
        if (!start_tag) {
            at = end;
            continue;
        }
        std::string_view tag = html.substr(at, end - at);
        auto names = attribute_names(tag);
        for (const auto& name : names)
            if (name == "style" || name.rfind("on", 0) == 0)
                return platform::Error("inline attribute " + name + " in " + std::string(tag) +
                                       ": the policy admits no inline style or event handler");
        std::string element = element_name(tag);
        at = end;
        if (element != "script" && element != "style") continue;
        // Script and style content is raw text up to its end tag.
        std::size_t close = folded.find("</" + element, end);
        if (close == std::string::npos) return platform::Error("<" + element + "> without its end tag");
        std::string_view body = html.substr(end, close - end);
        // A script with src runs external code, so its body adds no hash; a style is hashed
        // whatever its attributes.
        bool external = std::find(names.begin(), names.end(), "src") != names.end();
        if (element == "style") {
            hashes.styles.push_back(hash_source(body));
        } else if (!external) {
            hashes.scripts.push_back(hash_source(body));
        }
        // Resuming at the end tag lets the next pass skip it as a non-start tag.
        at = close;
    }
    return hashes;
}

}  // namespace embed_assets
