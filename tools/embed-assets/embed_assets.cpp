// Makes the program's table of embedded pages from the folder ui/:
//
//   embed-assets OUTPUT.cpp UI_DIR FILE…
//
// FILE… are paths inside UI_DIR. Each becomes an asset under the key
// "/" + path, Brotli-compressed; each script (".js") adds a hash source to
// the list that applies to every page, in the order the files are named;
// each HTML page gets the hash sources of its own inline scripts and styles.
// The output is a C++ source file with the data that src/embedded_assets.cpp
// serves.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "asset_encoding.h"

namespace {

struct Asset {
    std::string key;
    std::string compressed;
    std::size_t plain_size = 0;
};

struct PageHashes {
    std::string key;
    embed_assets::InlineHashes hashes;
};

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

platform::Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return platform::Error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return platform::Error("cannot read " + path.string());
    return content.str();
}

// A C++ string literal of any bytes; every byte as an escape, so that the
// output is plain ASCII whatever the content.
std::string literal(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
        // A hexadecimal escape goes on for as long as hex digits follow, so
        // each escape ends its own part of the literal.
        out += i % 16 == 15 ? "\"\n    \"" : "\" \"";
    }
    out += "\"";
    return out;
}

// Printable keys and hash sources need no escaping beyond quotes and
// backslashes, which they never contain; they are written as they read.
std::string plain_literal(std::string_view text) {
    std::string literal = "\"";
    literal.append(text).append("\"");
    return literal;
}

std::string hash_array(std::string_view name, const std::vector<std::string>& scripts,
                       const std::vector<std::string>& styles) {
    std::string out = "constexpr std::array<Hash, " + std::to_string(scripts.size() + styles.size()) + "> " +
                      std::string(name) + "{{\n";
    for (const auto& source : scripts) out += "    {Kind::Script, " + plain_literal(source) + "},\n";
    for (const auto& source : styles) out += "    {Kind::Style, " + plain_literal(source) + "},\n";
    return out + "}};\n";
}

std::string generate(const std::vector<Asset>& assets, const std::vector<std::string>& global_scripts,
                     const std::vector<PageHashes>& pages) {
    std::string out =
        "// Made by tools/embed-assets from the folder ui/; do not edit.\n"
        "#include <array>\n\n"
        "#include \"embedded_assets_data.h\"\n\n"
        "namespace tovel_desktop::embedded {\n"
        "namespace {\n\n"
        "using Kind = platform::AssetProvider::HashSource::Kind;\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out += "// " + assets[i].key + ": " + std::to_string(assets[i].compressed.size()) + " bytes compressed, " +
               std::to_string(assets[i].plain_size) + " plain\n";
        out += "constexpr std::string_view kContent" + std::to_string(i) + "{" + literal(assets[i].compressed) + ", " +
               std::to_string(assets[i].compressed.size()) + "};\n";
    }
    out += "\nconstexpr std::array<Asset, " + std::to_string(assets.size()) + "> kAssets{{\n";
    for (std::size_t i = 0; i < assets.size(); ++i)
        out += "    {" + plain_literal(assets[i].key) + ", kContent" + std::to_string(i) + ", " +
               std::to_string(assets[i].plain_size) + "},\n";
    out += "}};\n\n";
    out += hash_array("kGlobalHashes", global_scripts, {});
    for (std::size_t i = 0; i < pages.size(); ++i)
        out += hash_array("kPageHashes" + std::to_string(i), pages[i].hashes.scripts, pages[i].hashes.styles);
    out += "\nconstexpr std::array<PageHashes, " + std::to_string(pages.size()) + "> kPages{{\n";
    for (std::size_t i = 0; i < pages.size(); ++i)
        out += "    {" + plain_literal(pages[i].key) + ", kPageHashes" + std::to_string(i) + "},\n";
    out += "}};\n\n}  // namespace\n\n";
    out += "std::span<const Asset> assets() { return kAssets; }\n";
    out += "std::span<const Hash> global_hashes() { return kGlobalHashes; }\n";
    out += "std::span<const PageHashes> page_hashes() { return kPages; }\n\n";
    out += "}  // namespace tovel_desktop::embedded\n";
    return out;
}

int fail(const std::string& message) {
    std::cerr << "embed-assets: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: embed-assets OUTPUT.cpp UI_DIR FILE...");
    const std::filesystem::path output = argv[1];
    const std::filesystem::path folder = argv[2];

    std::vector<Asset> assets;
    std::vector<std::string> global_scripts;
    std::vector<PageHashes> pages;
    for (int i = 3; i < argc; ++i) {
        const std::string name = argv[i];
        auto content = read_file(folder / name);
        if (!content) return fail(content.error().message);
        auto compressed = embed_assets::brotli_compress(*content);
        if (!compressed) return fail(name + ": " + compressed.error().message);
        const std::string key = "/" + name;
        assets.push_back({key, std::move(compressed.value()), content->size()});
        if (ends_with(name, ".js")) global_scripts.push_back(embed_assets::hash_source(*content));
        if (ends_with(name, ".html")) {
            auto inline_code = embed_assets::inline_hashes(*content);
            if (!inline_code) return fail(name + ": " + inline_code.error().message);
            pages.push_back({key, std::move(inline_code.value())});
        }
    }
    // Sorted by key, byte for byte, so that a lookup can search.
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
    for (std::size_t i = 1; i < assets.size(); ++i)
        if (assets[i].key == assets[i - 1].key) return fail("named twice: " + assets[i].key);

    const std::string text = generate(assets, global_scripts, pages);
    const std::filesystem::path temporary = output.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return fail("cannot write " + temporary.string());
    }
    std::error_code error;
    std::filesystem::rename(temporary, output, error);
    if (error) return fail("cannot write " + output.string() + ": " + error.message());
    return 0;
}
