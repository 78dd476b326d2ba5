// The table of embedded pages that the build makes from ui/, and the pages as
// the platform serves them from it under the configured policy.
#include "embedded_assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app_context.h"
#include "asset_encoding.h"
#include "platform/local_pages.h"

namespace {

using Kind = platform::AssetProvider::HashSource::Kind;

// The folder holding the page sources, given to the build as TOVEL_UI_DIR.
const std::filesystem::path kUiDir = TOVEL_UI_DIR;

// Binary mode keeps CR LF endings exactly as stored. A file that cannot be read fails the current
// test and yields empty text.
std::string read_ui_file(const std::string& name) {
    std::ifstream in(kUiDir / name, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read ui/" << name;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool ends_with(std::string_view text, std::string_view tail) {
    // The size check comes first so the substr start stays in range.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The hash source computed here on its own: the digest is fed the text line
// by line, each CR LF ending given as a lone LF.
std::string expected_hash_source(std::string_view text) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::size_t start = 0;
    // For each CR LF, the bytes before it and then a single LF are fed in. start then moves past
    // both characters.
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string_view::npos; start = at + 2) {
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(text.data() + start), at - start);
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>("\n"), 1);
    }
    // The text after the last CR LF goes in unchanged, including any lone CR or LF.
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(text.data() + start), text.size() - start);
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    // The library macro gives the encoded length including the terminating NUL, so text64.data()
    // reads as a C string.
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> text64{};
    sodium_bin2base64(text64.data(), text64.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    // The result is 53 characters long: eight for the opening quote and the sha256- prefix, 44 for
    // the base64 of the 32-byte digest, and one for the closing quote.
    return "'sha256-" + std::string(text64.data()) + "'";
}

// Scans left to right and resumes after each match, so replaced text is never scanned again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size())
        out.append(text.substr(start, at - start)).append(to);
    out.append(text.substr(start));
    return out;
}

// Reduces each HashSource to a kind and text pair so whole lists compare with EXPECT_EQ.
std::vector<std::pair<Kind, std::string>> sources(const std::vector<platform::AssetProvider::HashSource>& hashes) {
    std::vector<std::pair<Kind, std::string>> out;
    for (const auto& h : hashes) out.emplace_back(h.kind, h.source);
    return out;
}

// The hashes every page gets: the launch window's script, then the connect
// page's.
std::vector<std::pair<Kind, std::string>> expected_global_hashes() {
    return {{Kind::Script, expected_hash_source(read_ui_file("updater.js"))},
            {Kind::Script, expected_hash_source(read_ui_file("connect.js"))}};
}

// Kept in sorted order because the table's keys are sorted before they are compared against this
// list.
const std::vector<std::string> kFiles = {"connect.css", "connect.js",   "index.html",
                                         "updater.css", "updater.html", "updater.js"};

TEST(EmbeddedAssets, HoldsTheSixPageFilesByteForByte) {
    auto table = tovel_desktop::embedded_asset_table();
    auto listed = table->list();
    std::vector<std::string> keys;
    for (const auto& [key, content] : listed) {
        keys.push_back(key);
        // For every entry, get must return the same content that list gave.
        EXPECT_EQ(table->get(key), content) << key << ": list and look-up agree";
    }
    // Sorted so that the comparison does not depend on the order list returns.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected_keys;
    for (const auto& name : kFiles) expected_keys.push_back("/" + name);
    EXPECT_EQ(keys, expected_keys);

    for (const auto& name : kFiles) {
        const std::string stored = read_ui_file(name);
        auto served = table->get("/" + name);
        ASSERT_TRUE(served) << name;
        EXPECT_EQ(*served, stored) << name << ": decompressed content equals the file";
        // Scripts and style sheets keep CR LF and end with one; the HTML
        // pages are LF only, without a final line end.
        if (ends_with(name, ".html")) {
            EXPECT_EQ(stored.find('\r'), std::string::npos) << name;
            EXPECT_FALSE(ends_with(stored, "\n")) << name;
        } else {
            EXPECT_TRUE(ends_with(stored, "\r\n")) << name;
            // Once every CR LF is deleted, no CR or LF may remain, so there is no lone CR or LF
            // ending.
            EXPECT_EQ(replace_all(stored, "\r\n", "").find_first_of("\r\n"), std::string::npos)
                << name << ": every line end is CR LF";
        }
    }
}

// Look-up is exact: the leading slash, case and extension must match, and no trailing slash,
// whitespace or doubled slash is forgiven.
TEST(EmbeddedAssets, LooksKeysUpExactly) {
    auto table = tovel_desktop::embedded_asset_table();
    const std::pair<const char*, bool> rows[] = {
        {"/index.html", true},
        {"/updater.js", true},
        {"index.html", false},
        {"/INDEX.HTML", false},
        {"/index.html/", false},
        {"/index.htm", false},
        {"/index", false},
        {"/", false},
        {"", false},
        {"//index.html", false},
        {"/index.html ", false},
    };
    for (const auto& [key, found] : rows) EXPECT_EQ(table->get(key).has_value(), found) << "key \"" << key << "\"";
}

TEST(EmbeddedAssets, EveryPageGetsTheScriptHashesInOrder) {
    auto table = tovel_desktop::embedded_asset_table();
    auto expected = expected_global_hashes();
    // 53 is the length worked out in expected_hash_source for a 32-byte digest.
    for (const auto& [kind, source] : expected) EXPECT_EQ(source.size(), 53u) << source;
    // The two scripts differ, so their order in the lists is observable.
    EXPECT_NE(expected[0].second, expected[1].second);
    // The HTML pages have entries of their own, with nothing in them; any
    // other key has none: all get the same list.
    for (const char* page : {"/updater.html", "/index.html", "/connect.js", "/no-such-page.html"})
        EXPECT_EQ(sources(table->csp_hashes(page)), expected) << page;
}

// CR LF and LF endings hash the same way, so a script's hash source does not depend on how its
// line ends were checked out.
TEST(AssetHashSource, MatchesTheScriptFilesWhateverTheirLineEnds) {
    for (const char* name : {"updater.js", "connect.js"}) {
        const std::string stored = read_ui_file(name);
        const std::string lf = replace_all(stored, "\r\n", "\n");
        // Checks the premise: without CR LF in the file, the stored and LF variants would be the
        // same text.
        ASSERT_NE(lf, stored) << name << " has CR LF line ends to begin with";
        // Only the first line end turned into CR LF, the others kept as LF.
        std::string mixed = lf;
        // Only the first LF becomes CR LF.
        mixed.replace(mixed.find('\n'), 1, "\r\n");
        for (const auto& [variant, text] : {std::pair{"as stored", stored}, {"LF", lf}, {"mixed", mixed}})
            EXPECT_EQ(embed_assets::hash_source(text), expected_hash_source(stored)) << name << ", " << variant;
    }
}

TEST(AssetHashSource, ChangesWithEveryOtherByte) {
    const std::string stored = read_ui_file("connect.js");
    const std::string original = embed_assets::hash_source(stored);
    // Each change must move the hash and must still match the independent computation. A lone CR,
    // an LF CR pair and the first CR of a CR CR LF are hashed as plain bytes; only the final CR LF
    // pair turns into LF.
    const std::pair<const char*, std::function<std::string(std::string)>> rows[] = {
        {"one letter changed", [](std::string t) { return replace_all(t, "Connecting", "Connectinh"); }},
        {"a byte appended", [](std::string t) { return t + " "; }},
        {"the final line end dropped", [](std::string t) { return t.substr(0, t.size() - 2); }},
        {"a lone CR added", [](std::string t) { return t.insert(10, 1, '\r'); }},
        {"CR LF written LF CR", [](std::string t) { return t.replace(t.find("\r\n"), 2, "\n\r"); }},
        {"CR CR LF in place of CR LF", [](std::string t) { return t.insert(t.find("\r\n"), 1, '\r'); }},
        {"a blank line added", [](std::string t) { return t + "\r\n"; }},
    };
    for (const auto& [name, change] : rows) {
        const std::string changed = change(stored);
        ASSERT_NE(changed, stored) << name;
        const std::string hash = embed_assets::hash_source(changed);
        EXPECT_NE(hash, original) << name;
        EXPECT_EQ(hash, expected_hash_source(changed)) << name;
    }
}

// inline_hashes returns the hash sources of inline script and style bodies separately, in page
// order. Tags are matched without regard to case, commented code and external files are skipped,
// and a '>' inside a quoted value does not end a tag.
TEST(AssetHashSource, FindsInlineScriptsAndStylesOfAPage) {
    struct Row {
        const char* name;
        const char* html;
        std::vector<std::string> scripts;
        std::vector<std::string> styles;
    };
    const Row rows[] = {
        {"external files only", R"(<link rel="stylesheet" href="a.css"><script src="a.js"></script>)", {}, {}},
        {"inline script", "<p>x</p><script>let a = 1;\n</script>", {"let a = 1;\n"}, {}},
        {"inline style", "<style>p { color: red; }</style>", {}, {"p { color: red; }"}},
        {"upper-case tags", "<SCRIPT type=module>go()</SCRIPT><STYLE>a{}</Style>", {"go()"}, {"a{}"}},
        {"two scripts in page order", "<script>b</script><p></p><script>a</script>", {"b", "a"}, {}},
        {"a script in a comment", "<!-- <script>x</script> --><p>text</p>", {}, {}},
        {"a '>' inside an attribute value", R"(<a title="a>b" href=x>link</a><script>s</script>)", {"s"}, {}},
        {"words that only look like attributes", R"(<p title="onclick style=x">a style="b"</p>)", {}, {}},
    };
    for (const auto& row : rows) {
        auto found = embed_assets::inline_hashes(row.html);
        ASSERT_TRUE(found) << row.name << ": " << found.error().message;
        std::vector<std::string> scripts, styles;
        for (const auto& text : row.scripts) scripts.push_back(expected_hash_source(text));
        for (const auto& text : row.styles) styles.push_back(expected_hash_source(text));
        EXPECT_EQ(found->scripts, scripts) << row.name;
        EXPECT_EQ(found->styles, styles) << row.name;
    }
    for (const char* page : {"index.html", "updater.html"}) {
        // Both real pages have no inline code, which matches their empty own entries in the
        // per-page hash test.
        auto found = embed_assets::inline_hashes(read_ui_file(page));
        ASSERT_TRUE(found) << page << ": " << found.error().message;
        EXPECT_TRUE(found->scripts.empty() && found->styles.empty()) << page;
    }
}

// Style attributes and event handler attributes, quoted or not and in any case, make inline_hashes
// return an error, as does a script left open.
TEST(AssetHashSource, RefusesInlineCodeThatHashesCannotAdmit) {
    const std::pair<const char*, const char*> rows[] = {
        {"style attribute", R"(<p style="color: red">x</p>)"},
        {"style attribute without quotes", "<p class=a style=color:red>x</p>"},
        {"event handler", R"html(<button onclick="go()">x</button>)html"},
        {"event handler in capitals", "<body ONLOAD=go()>"},
        {"a script without its end tag", "<script>go()"},
    };
    for (const auto& [name, html] : rows) EXPECT_FALSE(embed_assets::inline_hashes(html)) << name;
}

// The pages as the platform serves them from this table.
platform::LocalPageResponse serve(const platform::AssetProvider& table, std::string_view policy,
                                  std::string_view path) {
    // A fixed nonce generator keeps the responses comparable from one call to the next.
    return platform::serve_local_page(table, policy, "GET", path, [] { return std::string("n0nce"); });
}

// Unknown paths serve index.html. A path without an extension gets .html, a trailing slash is
// dropped and a percent-escaped letter is decoded. Only HTML responses carry a policy.
TEST(EmbeddedPages, EveryPathFallsBackToAPage) {
    auto table = tovel_desktop::embedded_asset_table();
    const std::string policy = tovel_desktop::content_security_policy("http://127.0.0.1:4321");
    const std::pair<const char*, const char*> rows[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/updater", "/updater.html"},
        {"/updater/", "/updater.html"},
        {"/updater.html", "/updater.html"},
        {"/%75pdater.html", "/updater.html"},
        {"/index", "/index.html"},
        {"/connect.js", "/connect.js"},
        {"/updater.css", "/updater.css"},
        {"/no/such/page", "/index.html"},
        {"/channels/me", "/index.html"},
        {"/favicon.ico", "/index.html"},
    };
    for (const auto& [path, key] : rows) {
        auto response = serve(*table, policy, path);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(response.body, table->get(key).value_or("(missing)")) << path << " serves " << key;
        // Only the start of the content type is compared, so a parameter such as a charset may
        // follow it.
        std::string_view type = ends_with(key, ".html") ? "text/html"
                                : ends_with(key, ".js") ? "text/javascript"
                                                        : "text/css";
        EXPECT_EQ(response.content_type.substr(0, type.size()), type) << path;
        EXPECT_EQ(response.content_security_policy.empty(), !ends_with(key, ".html")) << path;
    }
}

TEST(EmbeddedPages, BothPagesGetTheConfiguredPolicyWithTheTwoScriptHashes) {
    auto table = tovel_desktop::embedded_asset_table();
    for (const char* origin : {"http://127.0.0.1:4321", "http://ipc.tovel.localhost"}) {
        const std::string configured = tovel_desktop::content_security_policy(origin);
        auto hashes = expected_global_hashes();
        // Every configured directive stays as it is but script-src, which
        // gets the two hashes after 'self'.
        const std::string expected = replace_all(configured, "script-src 'self'",
                                                 "script-src 'self' " + hashes[0].second + " " + hashes[1].second);
        // Checks that the configured text really contains the script-src 'self' that is replaced.
        // Otherwise expected would equal configured and the hashes would go unchecked.
        ASSERT_NE(expected, configured);
        // "/" also falls back to index.html, so it gets the same policy.
        for (const char* path : {"/updater.html", "/index.html", "/"})
            EXPECT_EQ(serve(*table, configured, path).content_security_policy, expected) << origin << " " << path;
    }
}

}  // namespace
