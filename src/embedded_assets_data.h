// The layout of the embedded-page data that tools/embed-assets writes at
// build time; only the table in embedded_assets.cpp reads it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/context.h"

namespace tovel_desktop::embedded {

struct Asset {
    std::string_view key;         // "/" + the path inside ui/
    std::string_view compressed;  // Brotli
    std::size_t plain_size;
};

struct Hash {
    platform::AssetProvider::HashSource::Kind kind;
    std::string_view source;  // "'sha256-…'"
};

struct PageHashes {
    std::string_view key;
    std::span<const Hash> hashes;  // the page's own inline scripts and styles
};

// Sorted by key, byte for byte.
std::span<const Asset> assets();
// The hash sources of every script file, for every page.
std::span<const Hash> global_hashes();
std::span<const PageHashes> page_hashes();

}  // namespace tovel_desktop::embedded
