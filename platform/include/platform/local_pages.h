// Serving the program's embedded pages from the local page origin: how a
// request path finds its asset, and the content security policy each page
// is sent with. Every backend serves through here, so the rules are the same
// whatever the toolkit.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"

namespace platform {

struct LocalPageResponse {
    int status = 200;
    std::string content_type;
    // Empty when the response carries no policy header.
    std::string content_security_policy;
    std::string body;
};

// The asset key a request path names first ("/" and "" name "/index.html").
std::string local_page_key(std::string_view path);

// The policy of one page: the configured policy with `script-src` and
// `style-src` each extended by 'self', one nonce source per entry of
// `script_nonces` / `style_nonces`, and the page's hash sources of that kind.
std::string page_content_security_policy(std::string_view configured,
                                         const std::vector<AssetProvider::HashSource>& hashes,
                                         const std::vector<std::string>& script_nonces,
                                         const std::vector<std::string>& style_nonces);

// Placeholders a page may carry where a fresh nonce belongs; each occurrence
// gets a value of its own.
inline constexpr std::string_view kScriptNoncePlaceholder = "__TOVEL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__TOVEL_STYLE_NONCE__";

// Answers one request: GET and HEAD only; the path (still percent-encoded)
// goes through the fallbacks to "/index.html". `nonce` draws a fresh value.
LocalPageResponse serve_local_page(const AssetProvider& assets, std::string_view configured_policy,
                                   std::string_view method, std::string_view path,
                                   const std::function<std::string()>& nonce);

}  // namespace platform
