/*
 * Serves the program's bundled pages from an AssetProvider. A request path becomes an asset key,
 * and a key that is missing falls back to a matching .html file, then a folder index, then the
 * root index. The body is returned with a media type chosen from the served key. For HTML pages,
 * when a policy is configured, each script and style nonce placeholder in the body is replaced by
 * a fresh value. The configured Content-Security-Policy is then parsed into directives, given
 * 'self', those nonces and the asset's recorded hashes under script-src and style-src, and written
 * back as text.
 */
#include "platform/local_pages.h"

#include <algorithm>
#include <utility>

#include "url/url.h"

namespace platform {
namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Splits on the space character only, so tabs stay inside words; runs of spaces yield no empty
// parts, e.g. "a  b " gives {"a", "b"}.
std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t end = text.find(' ', i);
        if (end == std::string_view::npos) end = text.size();
        if (end > i) parts.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return parts;
}

// Each ';'-separated piece becomes one directive whose first word is its name and the rest its
// sources; blank pieces, such as the one after a trailing ';', are dropped, and repeated names
// stay separate directives in their order.
std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    // The <= lets the piece after the last ';' (or the whole text when there is none) be read;
    // start then becomes size()+1 and the loop ends.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        auto words = split_blanks(policy.substr(start, end - start));
        if (!words.empty()) {
            Directive d{words.front(), {}};
            d.sources.assign(words.begin() + 1, words.end());
            directives.push_back(std::move(d));
        }
        start = end + 1;
    }
    return directives;
}

// Finds the first directive with exactly this name (case-sensitive), appending an empty one at the
// end when there is none; the returned reference is invalidated by the next append, so each result
// must be used before the next call.
Directive& directive_named(std::vector<Directive>& directives, std::string_view name) {
    for (auto& d : directives)
        if (d.name == name) return d;
    directives.push_back({std::string(name), {}});
    return directives.back();
}

// Appends 'self' unless already present, then one 'nonce-…' source per nonce in page order, then
// the source text of each hash of the given kind; nonces and hashes are appended even if already
// listed.
void extend(Directive& d, const std::vector<std::string>& nonces, const std::vector<AssetProvider::HashSource>& hashes,
            AssetProvider::HashSource::Kind kind) {
    if (std::find(d.sources.begin(), d.sources.end(), "'self'") == d.sources.end()) d.sources.push_back("'self'");
    for (const auto& n : nonces) d.sources.push_back("'nonce-" + n + "'");
    for (const auto& h : hashes)
        if (h.kind == kind) d.sources.push_back(h.source);
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Replaces each occurrence of `placeholder` by a fresh nonce and returns the
// nonces in page order.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder,
                                     const std::function<std::string()>& nonce) {
    std::vector<std::string> values;
    std::size_t at = 0;
    while ((at = page.find(placeholder, at)) != std::string::npos) {
        values.push_back(nonce());
        page.replace(at, placeholder.size(), values.back());
        // The search resumes after the inserted value, so a nonce that contains the placeholder
        // text is not replaced again.
        at += values.back().size();
    }
    return values;
}

// Uses the first listed extension the key ends with, case-sensitively; ".HTML" or an unlisted
// ending gets application/octet-stream.
std::string media_type(std::string_view key) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},    {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},      {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},     {".ico", "image/x-icon"},   {".jpg", "image/jpeg"},
        {".woff2", "font/woff2"},  {".wasm", "application/wasm"}, {".txt", "text/plain"},
    };
    for (const auto& [ext, type] : types)
        if (ends_with(key, ext)) {
            std::string t(type);
            // Text is served as what it is stored as.
            if (t.rfind("text/", 0) == 0 || t == "application/json" || t == "image/svg+xml") t += ";charset=utf-8";
            return t;
        }
    return "application/octet-stream";
}

}  // namespace

// Turns a request path into a key that starts with '/': one trailing '/' is dropped before
// percent-decoding, then one leading '/' is removed and put back; "/docs/" gives "/docs", while
// "/" and "" give "/index.html".
std::string local_page_key(std::string_view path) {
    std::string p(path);
    if (!p.empty() && p.back() == '/') p.pop_back();
    p = url::percent_decode(p);
    if (p.empty()) return "/index.html";
    if (p.front() == '/') p.erase(0, 1);
    return "/" + p;
}

// Directives keep their configured order, joined by "; ", with sources separated by single spaces;
// a missing script-src or style-src is appended at the end.
std::string page_content_security_policy(std::string_view configured,
                                         const std::vector<AssetProvider::HashSource>& hashes,
                                         const std::vector<std::string>& script_nonces,
                                         const std::vector<std::string>& style_nonces) {
    auto directives = parse_policy(configured);
    extend(directive_named(directives, "script-src"), script_nonces, hashes, AssetProvider::HashSource::Kind::Script);
    extend(directive_named(directives, "style-src"), style_nonces, hashes, AssetProvider::HashSource::Kind::Style);
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

LocalPageResponse serve_local_page(const AssetProvider& assets, std::string_view configured_policy,
                                   std::string_view method, std::string_view path,
                                   const std::function<std::string()>& nonce) {
    if (method != "GET" && method != "HEAD") return {405, "text/plain;charset=utf-8", "", "method not allowed"};
    std::string key = local_page_key(path);
    std::optional<std::string> content = assets.get(key);
    if (!content) {
        // The fallbacks, in order; the first that exists is the served key.
        std::string stem = key.substr(1);
        // For "/docs" the tries are "/docs.html", "/docs/index.html" and then "/index.html", so
        // any unknown path serves the root index if that exists.
        for (std::string candidate : {"/" + stem + ".html", "/" + stem + "/index.html", std::string("/index.html")}) {
            if ((content = assets.get(candidate))) {
                key = std::move(candidate);
                break;
            }
        }
    }
    // Reached only when even /index.html is missing.
    if (!content) return {404, "text/plain;charset=utf-8", "", "not found"};

    // The media type follows the key actually found, so a fallback to an .html file is served as
    // HTML.
    LocalPageResponse response{200, media_type(key), "", std::move(*content)};
    // Only HTML pages get nonces and a policy, and only when a policy is configured; every other
    // response carries an empty policy.
    if (ends_with(key, ".html") && !configured_policy.empty()) {
        auto script_nonces = fill_nonces(response.body, kScriptNoncePlaceholder, nonce);
        auto style_nonces = fill_nonces(response.body, kStyleNoncePlaceholder, nonce);
        // Hashes are looked up under the served key, which may be a fallback rather than the
        // requested path.
        response.content_security_policy =
            page_content_security_policy(configured_policy, assets.csp_hashes(key), script_nonces, style_nonces);
    }
    return response;
}

}  // namespace platform
