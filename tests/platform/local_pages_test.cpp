// Serving the embedded pages: which asset a request path finds, and the
// policy each page is sent with.
#include "platform/local_pages.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using platform::AssetProvider;

using Files = std::map<std::string, std::string, std::less<>>;

// An in-memory asset provider. The map's std::less<> comparator lets find take a string_view key
// without building a std::string.
class Table final : public AssetProvider {
public:
    explicit Table(Files files) : files_(std::move(files)) {}
    // The lookup is exact: any path not stored verbatim gives nullopt, so all fallbacks are left
    // to serve_local_page.
    std::optional<std::string> get(std::string_view key) const override {
        auto it = files_.find(key);
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }
    // Only the two named pages report hashes, two script ones then one style one. Every other path
    // reports none.
    std::vector<HashSource> csp_hashes(std::string_view page) const override {
        if (page != "/index.html" && page != "/updater.html") return {};
        return {{HashSource::Kind::Script, "'sha256-updater'"},
                {HashSource::Kind::Script, "'sha256-connect'"},
                {HashSource::Kind::Style, "'sha256-style'"}};
    }
    // Listing is not exercised by these tests and returns nothing.
    std::vector<std::pair<std::string, std::string>> list() const override { return {}; }

private:
    Files files_;
};

// There is a "/docs/index.html" but no "/docs", and "/a b.css" holds a space, so the cases can
// exercise directory fallback and percent-decoding.
const Table kPages(Files{{"/index.html", "connect page"},
                         {"/connect.js", "connect script"},
                         {"/updater.html", "launch page"},
                         {"/docs/index.html", "docs page"},
                         {"/a b.css", "spaced"}});

// The counter lives across calls and tests, so every nonce differs. The tests that use it never
// check the nonce text.
std::string counter_nonce() {
    static int n = 0;
    return std::string("n").append(std::to_string(++n));
}

TEST(LocalPages, RequestPathsFindTheirAssetThroughTheFallbacks) {
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* body;
        const char* type;
    };
    // "" and "/" reach the index, and "/updater" and "/updater/" reach the launch page. "/docs"
    // reaches its folder's index, and an unknown path falls back to the index. Percent escapes are
    // decoded before lookup, HEAD still fills the body, and any other method gets 405.
    const Case cases[] = {
        {"GET", "/", 200, "connect page", "text/html;charset=utf-8"},
        {"GET", "", 200, "connect page", "text/html;charset=utf-8"},
        {"GET", "/index.html", 200, "connect page", "text/html;charset=utf-8"},
        {"GET", "/updater", 200, "launch page", "text/html;charset=utf-8"},
        {"GET", "/updater/", 200, "launch page", "text/html;charset=utf-8"},
        {"GET", "/docs", 200, "docs page", "text/html;charset=utf-8"},
        {"GET", "/nothing/here", 200, "connect page", "text/html;charset=utf-8"},
        {"GET", "/connect.js", 200, "connect script", "text/javascript;charset=utf-8"},
        {"HEAD", "/connect.js", 200, "connect script", "text/javascript;charset=utf-8"},
        {"GET", "/%63onnect.js", 200, "connect script", "text/javascript;charset=utf-8"},
        {"GET", "/a%20b.css", 200, "spaced", "text/css;charset=utf-8"},
        {"POST", "/index.html", 405, "method not allowed", "text/plain;charset=utf-8"},
        {"PUT", "/", 405, "method not allowed", "text/plain;charset=utf-8"},
    };
    for (const auto& c : cases) {
        auto r = platform::serve_local_page(kPages, "default-src 'self'", c.method, c.path, counter_nonce);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
        EXPECT_EQ(r.content_type, c.type) << c.method << " " << c.path;
        // Only pages carry a policy.
        const bool page = std::string_view(c.type).starts_with("text/html");
        // A policy is expected exactly when the answer is HTML, including on fallbacks, and never
        // on scripts, styles or 405 answers.
        EXPECT_EQ(r.content_security_policy.empty(), !page) << c.method << " " << c.path;
    }
}

// The fallback needs "/index.html". Without it, an unknown path gives 404 rather than an empty
// page.
TEST(LocalPages, WithoutAnIndexNothingIsServed) {
    const Table only_script(Files{{"/connect.js", "x"}});
    auto r = platform::serve_local_page(only_script, "default-src 'self'", "GET", "/missing", counter_nonce);
    EXPECT_EQ(r.status, 404);
}

TEST(LocalPages, PoliciesGainSelfNoncesAndHashesPerDirective) {
    using Kind = AssetProvider::HashSource::Kind;
    // The script hashes a and b are split by a style hash. The expected policies keep a before b,
    // so each hash goes to its own directive in the given order.
    const std::vector<AssetProvider::HashSource> hashes = {
        {Kind::Script, "'sha256-a'"}, {Kind::Style, "'sha256-s'"}, {Kind::Script, "'sha256-b'"}};
    struct Case {
        const char* configured;
        std::vector<std::string> script_nonces, style_nonces;
        const char* expected;
    };
    // First, existing script-src and style-src keep their sources and gain hashes, and the other
    // directives are left as written. Second, missing directives are appended with 'self'. Third,
    // runs of spaces and empty directives collapse, and the order becomes existing sources,
    // 'self', nonces, then hashes.
    const Case cases[] = {
        {"default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src ipc: http://b",
         {},
         {},
         "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self' 'sha256-s'; img-src 'self' "
         "data:; connect-src ipc: http://b"},
        {"default-src 'none'",
         {},
         {},
         "default-src 'none'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self' 'sha256-s'"},
        {"script-src  https://cdn   'unsafe-eval' ;; style-src 'unsafe-inline';",
         {"x1", "x2"},
         {"y1"},
         "script-src https://cdn 'unsafe-eval' 'self' 'nonce-x1' 'nonce-x2' 'sha256-a' 'sha256-b'; style-src "
         "'unsafe-inline' 'self' 'nonce-y1' 'sha256-s'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::page_content_security_policy(c.configured, hashes, c.script_nonces, c.style_nonces),
                  c.expected)
            << c.configured;
}

TEST(LocalPages, EachPlaceholderGetsAFreshNonceInThePageAndThePolicy) {
    // Two script placeholders and one style placeholder, in that document order.
    const std::string page = std::string("<script nonce=\"") + std::string(platform::kScriptNoncePlaceholder) +
                             "\"></script><script nonce=\"" + std::string(platform::kScriptNoncePlaceholder) +
                             "\"></script><style nonce=\"" + std::string(platform::kStyleNoncePlaceholder) +
                             "\"></style>";
    const Table table(Files{{"/index.html", page}});
    // A local counter, so the nonces start at v1 and their values can be checked.
    int n = 0;
    auto r = platform::serve_local_page(table, "default-src 'self'", "GET", "/",
                                        [&n] { return std::string("v").append(std::to_string(++n)); });
    // The placeholders are replaced in document order, each with a fresh call: v1 and v2 for the
    // scripts, v3 for the style.
    EXPECT_EQ(r.body, "<script nonce=\"v1\"></script><script nonce=\"v2\"></script><style nonce=\"v3\"></style>");
    // The nonces come before the provider's hashes, and each nonce lands in the directive its
    // placeholder's kind names.
    EXPECT_EQ(r.content_security_policy,
              "default-src 'self'; script-src 'self' 'nonce-v1' 'nonce-v2' 'sha256-updater' 'sha256-connect'; "
              "style-src 'self' 'nonce-v3' 'sha256-style'");
}

// Neither page holds a placeholder, so no nonce enters either policy and both pages get the same
// hash-bearing policy.
TEST(LocalPages, BothPagesGetTheSamePolicy) {
    const char* configured = "default-src 'self'; script-src 'self'";
    auto index = platform::serve_local_page(kPages, configured, "GET", "/", counter_nonce);
    auto launch = platform::serve_local_page(kPages, configured, "GET", "/updater", counter_nonce);
    EXPECT_EQ(index.content_security_policy, launch.content_security_policy);
    EXPECT_EQ(
        index.content_security_policy,
        "default-src 'self'; script-src 'self' 'sha256-updater' 'sha256-connect'; style-src 'self' 'sha256-style'");
}

}  // namespace
