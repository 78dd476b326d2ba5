// The client's built-in configuration: identity, policy, component settings,
// page scripts and access data, assembled once at start.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"

namespace tovel_desktop {

inline constexpr std::string_view kIdentifier = "org.tovel.desktop";
inline constexpr std::string_view kProductName = "Tovel";
inline constexpr std::string_view kVersion = "0.3.6";
inline constexpr std::string_view kDescription = "Desktop app for a self-hosted Tovel instance";
inline constexpr std::string_view kPackageName = "tovel-desktop";

// The configured policy; the platform extends it for each page it serves.
std::string content_security_policy(std::string_view bridge_origin);

// Takes the asset table over. Runs on the configuration thread.
platform::AppContext app_context(std::unique_ptr<platform::AssetProvider> assets);

}  // namespace tovel_desktop
