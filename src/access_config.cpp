/*
 * Builds the program's access data from JSON texts compiled into the program. permission_manifests
 * turns the permissions text into one manifest per key: the app's commands, a core manifest with
 * only a default set, and one manifest for each framework group and each component.
 * static_capabilities parses each capability text into a Capability. built_in_access_data resolves
 * those capabilities against the manifests into the allowed and denied tables. Any malformed piece
 * ends the process through bad_data rather than returning an error.
 */
#include "access_config.h"

#include <simdjson.h>

#include "platform/access.h"
#include "platform/app.h"

namespace tovel_desktop {
namespace {

// The data is part of the build; a fault in it is a fault of the build.
[[noreturn]] void bad_data(const std::string& what) { platform::fatal("the built-in access data is invalid: " + what); }

simdjson::dom::element parse(simdjson::dom::parser& parser, const char* text) {
    // The returned element lives in the parser's storage, so the parser passed in must outlive it.
    auto doc = parser.parse(std::string(text));
    if (doc.error()) bad_data(simdjson::error_message(doc.error()));
    // value_unsafe is reached only after the error check, because bad_data does not return.
    return doc.value_unsafe();
}

std::vector<std::string> strings(simdjson::dom::element array) {
    std::vector<std::string> out;
    simdjson::dom::array a;
    // get returns a non-zero error code on failure, so a value that is not an array ends the
    // process instead of yielding an empty list.
    if (array.get_array().get(a)) bad_data("expected an array of strings");
    for (auto item : a) {
        std::string_view s;
        if (item.get_string().get(s)) bad_data("expected a string");
        out.emplace_back(s);
    }
    return out;
}

// Command names use '_' and permission names use '-': "set_badge" becomes "set-badge".
std::string kebab(std::string command) {
    for (char& c : command)
        if (c == '_') c = '-';
    return command;
}

// A manifest with "allow-" and "deny-" permissions for each command and,
// when given, a default set of the "allow-" permissions of `defaults`.
platform::PermissionManifest manifest_for(const std::vector<std::string>& commands,
                                          const std::vector<std::string>* defaults) {
    platform::PermissionManifest m;
    for (const auto& c : commands) {
        // Each command gets a pair of entries, e.g. "open_url" gets "allow-open-url", listing it
        // in the first command list, and "deny-open-url", listing it in the second. A repeated
        // command rewrites the same entries.
        std::string allow = "allow-" + kebab(c);
        std::string deny = "deny-" + kebab(c);
        m.permissions[allow] = {allow, std::nullopt, {c}, {}};
        m.permissions[deny] = {deny, std::nullopt, {}, {c}};
    }
    if (defaults) {
        // Defaults refer to the allow permissions by name, so each default command must also be
        // among the commands, which add_group_manifests arranges.
        platform::PermissionSet set{"default", "", {}};
        for (const auto& c : *defaults) set.permissions.push_back("allow-" + kebab(c));
        m.default_set = std::move(set);
    }
    return m;
}

void add_group_manifests(std::map<std::string, platform::PermissionManifest>& out, simdjson::dom::element groups) {
    simdjson::dom::object object;
    if (groups.get_object().get(object)) bad_data("expected an object of manifests");
    for (auto [key, value] : object) {
        // The default commands come first in commands, followed by those of "more"; both keys must
        // hold arrays of strings.
        auto defaults = strings(value["default"].value());
        auto commands = defaults;
        for (auto& more : strings(value["more"].value())) commands.push_back(more);
        // Keys are used as they stand, so a key equal to an earlier one replaces that manifest.
        out[std::string(key)] = manifest_for(commands, &defaults);
    }
}

}  // namespace

std::map<std::string, platform::PermissionManifest> permission_manifests() {
    simdjson::dom::parser parser;
    auto root = parse(parser, access_data::kPermissions);
    std::map<std::string, platform::PermissionManifest> manifests;
    // The app's own commands get allow and deny permissions but no default set.
    manifests[std::string(platform::kAppManifestKey)] = manifest_for(strings(root["app-commands"].value()), nullptr);
    platform::PermissionManifest core;
    // core has no permissions of its own, only a default set whose names come from the data
    // unchanged.
    core.default_set = platform::PermissionSet{"default", "", strings(root["core-default"].value())};
    manifests["core"] = std::move(core);
    // Framework groups are added before components, so a component key equal to a framework key
    // replaces that entry.
    add_group_manifests(manifests, root["framework"].value());
    add_group_manifests(manifests, root["components"].value());
    return manifests;
}

std::vector<platform::Capability> static_capabilities() {
    std::vector<platform::Capability> out;
    for (std::size_t i = 0; i < access_data::kCapabilityCount; ++i) {
        simdjson::dom::parser parser;
        // Each capability is its own JSON document, parsed on its own.
        auto root = parse(parser, access_data::kCapabilities[i]);
        platform::Capability c;
        std::string_view text;
        // identifier is required. description and local are taken only when present with the right
        // type, since get returns zero on success.
        if (root["identifier"].get_string().get(text)) bad_data("capability without identifier");
        c.identifier = std::string(text);
        if (!root["description"].get_string().get(text)) c.description = std::string(text);
        bool local = false;
        if (!root["local"].get_bool().get(local)) c.local = local;
        // windows and permissions must both be arrays of strings.
        c.windows = strings(root["windows"].value());
        c.permissions = strings(root["permissions"].value());
        out.push_back(std::move(c));
    }
    return out;
}

platform::AccessData built_in_access_data() {
    platform::AccessData data;
    data.manifests = permission_manifests();
    // Capabilities resolve in order into the same allowed and denied tables, and the first failure
    // ends the process, naming the capability's identifier and the resolver's message.
    for (const auto& capability : static_capabilities())
        if (auto r = platform::resolve_capability(data.manifests, capability, data.allowed, data.denied); !r)
            bad_data(capability.identifier + ": " + r.error().message);
    return data;
}

}  // namespace tovel_desktop
