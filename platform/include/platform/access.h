// The framework's access authority: the permission manifests and the access
// table behind one lock, the resolution of capabilities into table entries,
// and the check every command call passes before it runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/acl.h"
#include "platform/app.h"
#include "platform/result.h"
#include "url/url.h"

namespace platform {

namespace urlpattern_detail {
struct CompiledPatterns;
}

// Resolves `capability` against `manifests` and appends its entries to the
// two tables (allowed, then denied commands), in the order the capability
// names its permissions. On error nothing is appended.
Result<void> resolve_capability(const std::map<std::string, PermissionManifest>& manifests,
                                const Capability& capability, AccessTable& allowed, AccessTable& denied);

// The key under which the table files a command of a manifest: the command
// itself for the program's own manifest, "plugin:" + group + "|" + command
// otherwise ("plugin:window|close" for "core:window").
std::string command_key(std::string_view manifest_key, std::string_view command);

inline constexpr std::string_view kAppManifestKey = "__app-acl__";

struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    bool local = false;           // the page lies on the local page origin
    const url::Url* page = nullptr;  // the page's URL (remote pages)
};

class AccessAuthority {
public:
    explicit AccessAuthority(AccessData data);
    ~AccessAuthority();

    // Held for a whole check or a whole grant, so a check sees all of a
    // grant or none of it.
    class Lock {
    public:
        explicit Lock(AccessAuthority& authority) : authority_(authority), lock_(authority.mutex_) {}
        AccessAuthority& authority() { return authority_; }

    private:
        AccessAuthority& authority_;
        std::unique_lock<std::mutex> lock_;
    };

    bool admits(std::string_view command, const CallOrigin& origin);
    // A copy of the tables, for inspection.
    AccessData snapshot();

private:
    friend Result<void> add_runtime_capability(Lock& lock, const Capability& capability);
    bool admits_locked(const AccessTable& table, std::string_view command, const CallOrigin& origin) const;

    std::mutex mutex_;
    AccessData data_;
    std::unique_ptr<urlpattern_detail::CompiledPatterns> patterns_;
};

AccessAuthority::Lock lock_access_authority(const App& app);
// Resolves one more capability (its remote URL patterns compiled first) and
// appends its entries; on error appends nothing.
Result<void> add_runtime_capability(AccessAuthority::Lock& lock, const Capability& capability);

}  // namespace platform
