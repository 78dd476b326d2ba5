// The framework's access data: permission manifests and the access table that
// decides which page may call which command.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;  // permissions or nested sets
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
};

struct Capability {
    std::string identifier;
    std::string description;
    bool local = false;
    std::vector<std::string> remote_urls;  // URL patterns
    std::vector<std::string> windows;      // label globs
    std::vector<std::string> webviews;     // label globs
    std::vector<std::string> permissions;
};

struct AccessEntry {
    // Local pages, or pages whose URL matches `remote_pattern`.
    bool local = true;
    std::string remote_pattern;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;

    friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

using AccessTable = std::map<std::string, std::vector<AccessEntry>>;

struct AccessData {
    std::map<std::string, PermissionManifest> manifests;  // by manifest key
    AccessTable allowed;
    AccessTable denied;
};

}  // namespace platform
