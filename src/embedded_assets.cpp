#include "embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "embedded_assets_data.h"
#include "platform/app.h"

namespace tovel_desktop {
namespace {

using embedded::Asset;

// The table the build made from the folder ui/. Contents stay compressed in
// the program and are decompressed on each request; nothing is cached.
class EmbeddedAssetTable final : public platform::AssetProvider {
public:
    std::optional<std::string> get(std::string_view key) const override {
        const Asset* asset = find(key);
        if (!asset) return std::nullopt;
        return decompress(*asset);
    }

    // Every page gets the global list first, then its own.
    std::vector<HashSource> csp_hashes(std::string_view page_key) const override {
        std::vector<HashSource> out;
        for (const auto& hash : embedded::global_hashes()) out.push_back({hash.kind, std::string(hash.source)});
        for (const auto& page : embedded::page_hashes())
            if (page.key == page_key)
                for (const auto& hash : page.hashes) out.push_back({hash.kind, std::string(hash.source)});
        return out;
    }

    std::vector<std::pair<std::string, std::string>> list() const override {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& asset : embedded::assets()) out.emplace_back(std::string(asset.key), decompress(asset));
        return out;
    }

    // The table needs nothing when the application is built.
    void on_setup() const override {}

private:
    static const Asset* find(std::string_view key) {
        auto all = embedded::assets();
        auto it = std::lower_bound(all.begin(), all.end(), key,
                                   [](const Asset& asset, std::string_view k) { return asset.key < k; });
        return it != all.end() && it->key == key ? &*it : nullptr;
    }

    static std::string decompress(const Asset& asset) {
        std::string plain(asset.plain_size, '\0');
        std::size_t size = plain.size();
        auto result = BrotliDecoderDecompress(asset.compressed.size(),
                                              reinterpret_cast<const std::uint8_t*>(asset.compressed.data()), &size,
                                              reinterpret_cast<std::uint8_t*>(plain.data()));
        // The build stored what it compressed itself: anything else is a
        // damaged program.
        if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size)
            platform::fatal("the embedded page " + std::string(asset.key) + " does not decompress");
        return plain;
    }
};

}  // namespace

std::unique_ptr<platform::AssetProvider> embedded_asset_table() { return std::make_unique<EmbeddedAssetTable>(); }

}  // namespace tovel_desktop
