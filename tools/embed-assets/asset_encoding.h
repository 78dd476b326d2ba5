// How the build turns one page file into what the program embeds: the
// compressed content and the content-security-policy hash sources.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace embed_assets {

// "'sha256-" + base64 (RFC 4648, padded) of the SHA-256 of `text` with every
// CR LF pair replaced by LF + "'". The browser hashes a script as it has
// parsed it, and HTML parsing turns CR LF into LF, so a file's own line ends
// must not change its hash.
std::string hash_source(std::string_view text);

// `content` compressed with Brotli (RFC 7932) at the highest quality.
platform::Result<std::string> brotli_compress(std::string_view content);

struct InlineHashes {
    std::vector<std::string> scripts;
    std::vector<std::string> styles;
};

// The hash sources of an HTML page's inline <script> and <style> elements,
// in page order. Inline style attributes and event-handler attributes are
// refused: hash sources cannot admit them without 'unsafe-hashes', which the
// policy does not grant.
platform::Result<InlineHashes> inline_hashes(std::string_view html);

}  // namespace embed_assets
