/*
 * Turns capabilities into tables of allowed and denied entries keyed by command, and answers
 * whether a given call origin may run a command. Resolution walks permission identifiers through
 * the manifests and expands sets recursively. Each permission appends one entry per command key
 * for the local origin and for each remote URL pattern, and every entry carries the window and
 * webview label globs. AccessAuthority holds these tables with URL patterns compiled once and
 * keyed by their text, guarded by a mutex. A check looks at the denied table first and then the
 * allowed one. Runtime additions go through a held Lock and change nothing when they fail.
 */
#include "platform/access.h"

#include <functional>

#include "core/app_core.h"
#include "url/pattern/urlpattern.h"

namespace platform {

namespace urlpattern_detail {
// Compiled patterns are shared by their source text, so an entry only stores the text and looks up
// the compiled form when a check runs.
struct CompiledPatterns {
    std::map<std::string, std::shared_ptr<const urlpattern::UrlPattern>, std::less<>> by_text;
};
}  // namespace urlpattern_detail

namespace {

constexpr std::string_view kCorePrefix = "core:";

// Label globs: "*" any run, "?" any one character, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text) {
    // `star` is the position of the last '*' seen, and `mark` is the text position that star is
    // currently taken to cover up to. Only that one star is backtracked. For example, "a*c"
    // against "abc": the mismatch of 'c' with 'b' moves `mark` to 2, and then 'c' matches.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // Backtrack so that the last star swallows one more character of the text.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match the empty rest. An empty pattern therefore matches only empty text.
    return p == pattern.size();
}

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
    for (const auto& p : patterns)
        if (glob_match(p, label)) return true;
    // An empty list matches no label.
    return false;
}

// Holds references only; the caller owns the manifests, the capability and the tables being
// filled.
struct Resolver {
    const std::map<std::string, PermissionManifest>& manifests;
    const Capability& capability;
    AccessTable& allowed;
    AccessTable& denied;

    // `operator[]` creates the key even if nothing is added, so a capability that is neither local
    // nor has remote URLs leaves an empty list, which admits nothing.
    void append(AccessTable& table, const std::string& key) const {
        auto& list = table[key];
        AccessEntry base{true, "", capability.windows, capability.webviews};
        if (capability.local) list.push_back(base);
        for (const auto& pattern : capability.remote_urls) {
            AccessEntry remote = base;
            remote.local = false;
            remote.remote_pattern = pattern;
            list.push_back(std::move(remote));
        }
    }

    // The depth limit stops permission sets that include each other from recursing forever.
    Result<void> resolve(const std::string& identifier, int depth) const {
        if (depth > 64) return Error("permission set `" + identifier + "` nests too deeply");
        std::string manifest_key = std::string(kAppManifestKey);
        std::string name = identifier;
        // The identifier is split at its last colon: "fs:read" gives manifest "fs" and name
        // "read"; "core:event:default" gives manifest "core:event" and name "default"; a name
        // without a colon refers to the app's own manifest.
        if (auto colon = identifier.rfind(':'); colon != std::string::npos) {
            manifest_key = identifier.substr(0, colon);
            name = identifier.substr(colon + 1);
            // Only "core:" identifiers may have two colons, so "a:b:c" is rejected.
            if (manifest_key.find(':') != std::string::npos && identifier.rfind(kCorePrefix, 0) != 0)
                return Error("permission identifier `" + identifier + "` has too many colons");
        }
        auto manifest = manifests.find(manifest_key);
        if (manifest == manifests.end()) return Error("unknown permission manifest `" + manifest_key + "` in `" + identifier + "`");
        const PermissionManifest& m = manifest->second;
        const PermissionSet* set = nullptr;
        if (name == "default") {
            if (!m.default_set) return Error("permission set `" + identifier + "` does not exist");
            set = &*m.default_set;
        } else if (auto s = m.permission_sets.find(name); s != m.permission_sets.end()) {
            set = &s->second;
        }
        // A set is looked up before a plain permission, so a set shadows a permission with the
        // same name.
        if (set) {
            for (const auto& member : set->permissions) {
                // Members are named within their own manifest unless they
                // name another one.
                std::string qualified = member.find(':') != std::string::npos || manifest_key == kAppManifestKey
                                            ? member
                                            : manifest_key + ":" + member;
                if (auto r = resolve(qualified, depth + 1); !r) return r;
            }
            return success();
        }
        auto permission = m.permissions.find(name);
        if (permission == m.permissions.end())
            return Error("permission `" + identifier + "` not found in manifest `" + manifest_key + "`");
        for (const auto& command : permission->second.allowed_commands) append(allowed, command_key(manifest_key, command));
        for (const auto& command : permission->second.denied_commands) append(denied, command_key(manifest_key, command));
        return success();
    }
};

// The framework's rule on top of URL Pattern matching: an empty search or
// hash pattern matches any, and an empty or "/" pathname matches any path.
bool remote_matches(const urlpattern::UrlPattern& pattern, const url::Url& page) {
    using urlpattern::Component;
    auto fits = [&](Component c, std::string_view value) {
        const std::string& p = pattern.component(c).pattern();
        if ((c == Component::Search || c == Component::Hash) && p.empty()) return true;
        if (c == Component::Pathname && (p.empty() || p == "/")) return true;
        return pattern.component(c).matches(value);
    };
    return fits(Component::Protocol, page.scheme) && fits(Component::Username, page.username) &&
           fits(Component::Password, page.password) && fits(Component::Hostname, page.hostname()) &&
           fits(Component::Port, page.port_text()) && fits(Component::Pathname, page.pathname()) &&
           fits(Component::Search, page.query.value_or("")) && fits(Component::Hash, page.fragment.value_or(""));
}

}  // namespace

// App commands keep their bare name; all others become "plugin:<group>|<command>" with "core:"
// stripped. For example, ("core:event", "listen") gives "plugin:event|listen" and ("fs", "read")
// gives "plugin:fs|read".
std::string command_key(std::string_view manifest_key, std::string_view command) {
    if (manifest_key == kAppManifestKey) return std::string(command);
    std::string_view group = manifest_key;
    if (group.rfind(kCorePrefix, 0) == 0) group.remove_prefix(kCorePrefix.size());
    return "plugin:" + std::string(group) + "|" + std::string(command);
}

// Resolves into fresh tables and merges only after every identifier succeeds, so an error leaves
// `allowed` and `denied` exactly as they were.
Result<void> resolve_capability(const std::map<std::string, PermissionManifest>& manifests,
                                const Capability& capability, AccessTable& allowed, AccessTable& denied) {
    AccessTable new_allowed, new_denied;
    Resolver resolver{manifests, capability, new_allowed, new_denied};
    for (const auto& identifier : capability.permissions)
        if (auto r = resolver.resolve(identifier, 0); !r) return r;
    // Appended in the order the keys were first reached within each list.
    for (auto& [key, list] : new_allowed) {
        // New entries go after any existing ones for the same key.
        auto& target = allowed[key];
        target.insert(target.end(), list.begin(), list.end());
    }
    for (auto& [key, list] : new_denied) {
        auto& target = denied[key];
        target.insert(target.end(), list.begin(), list.end());
    }
    return success();
}

// A pattern that fails to compile here gets no entry in `by_text`, and any access entry that uses
// it is then skipped on every check.
AccessAuthority::AccessAuthority(AccessData data)
    : data_(std::move(data)), patterns_(std::make_unique<urlpattern_detail::CompiledPatterns>()) {
    // Entries made ahead of time may carry remote patterns too.
    for (const auto* table : {&data_.allowed, &data_.denied})
        for (const auto& [key, list] : *table)
            for (const auto& entry : list)
                if (!entry.local && !patterns_->by_text.contains(entry.remote_pattern)) {
                    auto compiled = urlpattern::UrlPattern::create(entry.remote_pattern);
                    if (auto* p = std::get_if<urlpattern::UrlPattern>(&compiled))
                        patterns_->by_text.emplace(entry.remote_pattern,
                                                   std::make_shared<const urlpattern::UrlPattern>(std::move(*p)));
                }
}

AccessAuthority::~AccessAuthority() = default;

// Expects `mutex_` to be held by the caller. A local entry applies only to local origins, and a
// remote entry only to a non-local origin with a page URL that its compiled pattern matches. After
// that, a match on either the window label or the webview label is enough.
bool AccessAuthority::admits_locked(const AccessTable& table, std::string_view command,
                                    const CallOrigin& origin) const {
    auto it = table.find(std::string(command));
    if (it == table.end()) return false;
    for (const auto& entry : it->second) {
        if (entry.local) {
            if (!origin.local) continue;
        } else {
            if (origin.local || !origin.page) continue;
            auto p = patterns_->by_text.find(entry.remote_pattern);
            if (p == patterns_->by_text.end() || !remote_matches(*p->second, *origin.page)) continue;
        }
        if (any_glob_matches(entry.windows, origin.window_label) || any_glob_matches(entry.webviews, origin.webview_label))
            return true;
    }
    return false;
}

// A command with no entries in either table is refused.
bool AccessAuthority::admits(std::string_view command, const CallOrigin& origin) {
    std::lock_guard lock(mutex_);
    // Denials decide first.
    if (admits_locked(data_.denied, command, origin)) return false;
    return admits_locked(data_.allowed, command, origin);
}

// Returns a copy taken under the lock, so later runtime additions do not change it.
AccessData AccessAuthority::snapshot() {
    std::lock_guard lock(mutex_);
    return data_;
}

AccessAuthority::Lock lock_access_authority(const App& app) { return AccessAuthority::Lock(*app.core().access); }

// All new patterns are compiled before resolution, so an invalid one returns an error before any
// table changes. Compiled patterns are published only after resolution succeeds, which keeps
// `by_text` free of patterns from a failed capability.
Result<void> add_runtime_capability(AccessAuthority::Lock& lock, const Capability& capability) {
    AccessAuthority& authority = lock.authority();
    std::map<std::string, std::shared_ptr<const urlpattern::UrlPattern>> compiled;
    for (const auto& pattern : capability.remote_urls) {
        if (authority.patterns_->by_text.contains(pattern) || compiled.contains(pattern)) continue;
        auto result = urlpattern::UrlPattern::create(pattern);
        if (auto* e = std::get_if<urlpattern::PatternError>(&result))
            return Error("invalid URL pattern for remote URL " + pattern + ": " + e->message);
        compiled.emplace(pattern, std::make_shared<const urlpattern::UrlPattern>(
                                      std::move(std::get<urlpattern::UrlPattern>(result))));
    }
    if (auto r = resolve_capability(authority.data_.manifests, capability, authority.data_.allowed, authority.data_.denied);
        !r)
        return r;
    for (auto& [text, pattern] : compiled) authority.patterns_->by_text.emplace(text, std::move(pattern));
    return success();
}

}  // namespace platform
