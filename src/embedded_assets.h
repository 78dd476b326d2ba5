// The program's embedded pages, served from the local page origin.
#pragma once

#include <memory>

#include "platform/context.h"

namespace tovel_desktop {

std::unique_ptr<platform::AssetProvider> embedded_asset_table();

}  // namespace tovel_desktop
