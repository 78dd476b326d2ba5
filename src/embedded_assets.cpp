#include "embedded_assets.h"

namespace tovel_desktop {
namespace {

// The table the build makes from the folder `ui`. This build embeds no page
// yet, so every lookup finds nothing.
class EmbeddedAssetTable final : public platform::AssetProvider {
public:
    std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
    std::vector<HashSource> csp_hashes(std::string_view) const override { return {}; }
    std::vector<std::pair<std::string, std::string>> list() const override { return {}; }
};

}  // namespace

std::unique_ptr<platform::AssetProvider> embedded_asset_table() { return std::make_unique<EmbeddedAssetTable>(); }

}  // namespace tovel_desktop
