// The access data the program hands the framework: the permission manifests
// of its own commands, of the framework's command groups and of the
// components, and the access table resolved from the two static window
// capabilities.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/acl.h"

namespace tovel_desktop {

namespace access_data {
extern const char* const kPermissions;
extern const char* const kCapabilities[];
extern const std::size_t kCapabilityCount;
}  // namespace access_data

// Every manifest, keyed by manifest key ("__app-acl__", "core",
// "core:window", "deep-link", …).
std::map<std::string, platform::PermissionManifest> permission_manifests();
std::vector<platform::Capability> static_capabilities();
// The manifests and the table resolved from the static capabilities.
platform::AccessData built_in_access_data();

}  // namespace tovel_desktop
