// Who may call what: the access table built from the static capabilities,
// the server origin's run-time grant, and the check on every call.
#include <gtest/gtest.h>

#include "access_config.h"
#include "app_context.h"
#include "embedded_assets.h"
#include "handoff_state.h"
#include "server_state.h"
#include "updater_state.h"
#include "capability.h"
#include "core/app_core.h"
#include "platform/access.h"
#include "program.h"
#include "sim/sim.h"

namespace {

using platform::sim::Harness;

// The program with its configuration and handlers, but without its setup
// hook: no server is granted yet.
void start_without_setup(Harness& h) {
    // Every state this document's code looks up by type is managed before the app is built:
    // show_connect_page, for one, calls lookup_state for ServerState.
    h.start([] {
        platform::Builder builder;
        platform::manage_state<tovel_desktop::server::ServerState>(builder);
        platform::manage_state<tovel_desktop::updater::PendingUpdate>(builder);
        platform::manage_state<tovel_desktop::updater::Startup>(builder);
        platform::manage_state<tovel_desktop::handoff::Handoff>(builder);
        // The middle handler slot stays empty; window events go to handle_window_event, which
        // turns a close request on the main window into a hide.
        platform::set_app_handlers(builder, {tovel_desktop::handle_command, nullptr, tovel_desktop::handle_window_event});
        auto app = platform::build_app(std::move(builder),
                                       tovel_desktop::app_context(tovel_desktop::embedded_asset_table()));
        platform::run_event_loop(app.value());
    });
}

// Dereferences the parse result unchecked, so it is only given literal URLs that parse; for the
// bracketed IPv6 hosts below, this means the refusal comes from the grant, not from parsing.
platform::url::Url url(const char* text) { return *platform::url::parse_url(text); }

// Flattens the window labels of all entries in order, keeping duplicates, and checks that each
// entry is local and names no webview; internal_toggle_maximize, for instance, gives main, main,
// updater.
std::vector<std::string> windows_of(const std::vector<platform::AccessEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        EXPECT_TRUE(e.local);
        EXPECT_TRUE(e.webviews.empty());
        for (const auto& w : e.windows) out.push_back(w);
    }
    return out;
}

TEST(AccessTable, IsResolvedFromTheTwoWindowCapabilities) {
    auto data = tovel_desktop::built_in_access_data();
    // 99 allowed command keys and no denials make up the whole table before any server is granted.
    EXPECT_EQ(data.allowed.size(), 99u);
    EXPECT_TRUE(data.denied.empty());
    using W = std::vector<std::string>;
    // The commands whose window lists differ from the usual main-then-updater pair, plus
    // start_dragging, which has that pair but is listed to pin it.
    const std::pair<const char*, W> special[] = {
        {"connect", {"main"}},
        {"current_server", {"main"}},
        {"plugin:window|close", {"main"}},
        {"plugin:window|minimize", {"main"}},
        {"plugin:window|toggle_maximize", {"main"}},
        {"startup_status", {"updater"}},
        {"plugin:window|internal_toggle_maximize", {"main", "main", "updater"}},
        {"plugin:window|start_dragging", {"main", "updater"}},
    };
    std::size_t both = 0;
    for (const auto& [key, entries] : data.allowed) {
        W windows = windows_of(entries);
        bool listed = false;
        // No early break: a key is compared with every special row, and listed records whether any
        // matched.
        for (const auto& [k, w] : special)
            if (key == k) {
                EXPECT_EQ(windows, w) << key;
                listed = true;
            }
        if (!listed) {
            EXPECT_EQ(windows, (W{"main", "updater"})) << key;
            // rfind with position 0 only matches at the start, so this is a prefix test: every
            // unlisted key must be a framework command.
            EXPECT_EQ(key.rfind("plugin:", 0), 0u) << key;
        }
        // start_dragging is listed and still counted here. 99 keys minus 8 listed gives 91
        // unlisted ones, each with both windows, plus start_dragging makes 92.
        if (windows == W{"main", "updater"}) ++both;
    }
    // start_dragging and the 91 other commands of the framework's default set.
    EXPECT_EQ(both, 92u);
}

TEST(AccessTable, ManifestsCarryTheirPermissionsAndDefaultSets) {
    auto manifests = tovel_desktop::permission_manifests();
    const auto& app = manifests.at("__app-acl__");
    EXPECT_EQ(app.permissions.size(), 22u);
    // The program's own permissions come without a default set, so only permissions named
    // elsewhere take effect.
    EXPECT_FALSE(app.default_set.has_value());
    EXPECT_EQ(app.permissions.at("allow-begin-browser-login").allowed_commands,
              std::vector<std::string>{"begin_browser_login"});
    EXPECT_EQ(app.permissions.at("deny-begin-browser-login").denied_commands,
              std::vector<std::string>{"begin_browser_login"});
    const std::pair<const char*, std::size_t> defaults[] = {
        {"core:app", 8},  {"core:event", 4}, {"core:image", 5},   {"core:menu", 22},   {"core:path", 8},
        {"core:resources", 1}, {"core:tray", 12}, {"core:webview", 4}, {"core:window", 28},
    };
    for (const auto& [key, count] : defaults) EXPECT_EQ(manifests.at(key).default_set->permissions.size(), count) << key;
    // 9 equals the number of core: manifests in the table above.
    EXPECT_EQ(manifests.at("core").default_set->permissions.size(), 9u);
    // These component manifests are only checked for presence and a default set; their sizes are
    // not fixed here.
    for (const char* component : {"deep-link", "notification", "opener", "process", "updater", "window-state"}) {
        ASSERT_TRUE(manifests.contains(component)) << component;
        EXPECT_TRUE(manifests.at(component).default_set.has_value()) << component;
    }
}

// The answer a page gets: refused by the access check, or anything else.
struct Caller {
    const char* name;
    const char* window;
    const char* page;
};
const Caller kConnectPage{"connect page", "main", "http://tovel.localhost/index.html"};
const Caller kLaunchPage{"launch page", "updater", "http://tovel.localhost/updater.html"};
const Caller kServerPage{"server page", "main", "https://tovel.test/channels/me"};
// A query and a fragment on a server page must not stop its origin from matching.
const Caller kServerAuthPage{"server login page", "main", "https://tovel.test/desktop-auth?code=abc&state=def#x"};
const Caller kServerInLaunchWindow{"server page in launch window", "updater", "https://tovel.test/channels/me"};
// The next three differ from the granted origin in port, host suffix and scheme, one at a time, so
// each part is shown to be compared exactly.
const Caller kOtherPort{"same host, other port", "main", "https://tovel.test:8443/channels/me"};
const Caller kLongerHost{"longer host", "main", "https://nottovel.test/channels/me"};
const Caller kOtherScheme{"same host over http", "main", "http://tovel.test/channels/me"};
// A window label that no capability names, showing the local origin alone admits nothing.
const Caller kOtherWindow{"local page elsewhere", "settings", "http://tovel.localhost/index.html"};

// Only the exact access-check refusal text counts as refused; any other answer, even an error from
// the command itself, counts as admitted.
bool admitted(Harness& h, const Caller& caller, const std::string& command) {
    auto answer = h.ui([&] { return h.sim().call(caller.window, caller.page, command); });
    return answer.json != "\"Command " + command + " not allowed by ACL\"";
}

// The eight program commands a server grant adds; none of them is a key in the table before any
// grant.
const char* const kServerCommands[] = {"notify",        "set_badge",      "open_privacy_settings", "change_server",
                                       "update_status", "install_update", "app_version",           "begin_browser_login"};

TEST(AccessCheck, AdmitsEachCallerWhatItsGrantsName) {
    Harness h;
    start_without_setup(h);

    struct Row {
        Caller caller;
        std::vector<std::string> commands;
        // before_grant and after_grant are the expected admissions for every command in the row,
        // checked before and after the server grant.
        bool before_grant;
        bool after_grant;
    };
    std::vector<std::string> server_commands(std::begin(kServerCommands), std::end(kServerCommands));
    const std::vector<std::string> window_buttons = {"plugin:window|close", "plugin:window|minimize",
                                                     "plugin:window|toggle_maximize", "plugin:window|start_dragging"};
    const std::vector<std::string> server_window = {"plugin:window|start_dragging",
                                                    "plugin:window|internal_toggle_maximize",
                                                    "plugin:window|minimize",
                                                    "plugin:window|toggle_maximize",
                                                    "plugin:window|is_maximized",
                                                    "plugin:window|close"};
    const std::vector<std::string> component_commands = {"plugin:notification|notify", "plugin:updater|check",
                                                         "plugin:deep-link|get_current", "plugin:opener|open_url",
                                                         "plugin:process|exit", "plugin:window-state|restore_state"};
    const Row rows[] = {
        {kConnectPage, {"connect", "current_server"}, true, true},
        {kConnectPage, server_commands, false, true},
        {kConnectPage, {"startup_status"}, false, false},
        {kConnectPage, window_buttons, true, true},
        {kConnectPage, {"plugin:window|is_maximized", "plugin:window|internal_toggle_maximize", "plugin:window|title",
                        "plugin:event|listen", "plugin:path|join", "plugin:tray|new"},
         true, true},
        {kLaunchPage, {"startup_status", "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
                       "plugin:window|is_maximized", "plugin:event|listen"},
         true, true},
        {kLaunchPage, {"connect", "current_server", "app_version", "plugin:window|close", "plugin:window|minimize",
                       "plugin:window|toggle_maximize"},
         false, false},
        {kServerPage, server_commands, false, true},
        {kServerPage, server_window, false, true},
        {kServerAuthPage, {"app_version"}, false, true},
        {kServerPage, {"connect", "current_server", "startup_status", "plugin:window|title", "plugin:event|listen",
                       "plugin:window|get_all_windows"},
         false, false},
        {kServerInLaunchWindow, {"app_version", "startup_status"}, false, false},
        {kOtherPort, {"app_version"}, false, false},
        {kLongerHost, {"app_version"}, false, false},
        {kOtherScheme, {"app_version"}, false, false},
        {kOtherWindow, {"connect", "startup_status", "app_version", "plugin:window|start_dragging"}, false, false},
        {kConnectPage, component_commands, false, false},
        {kLaunchPage, component_commands, false, false},
        {kServerPage, component_commands, false, false},
    };
    // Runs every row and command with the expectation matching the grant state, so each row is
    // checked twice.
    auto check = [&](bool granted) {
        for (const auto& row : rows)
            for (const auto& command : row.commands)
                EXPECT_EQ(admitted(h, row.caller, command), granted ? row.after_grant : row.before_grant)
                    << row.caller.name << " calls " << command << (granted ? " after" : " before") << " the grant";
    };
    check(false);
    auto app = *platform::running_app();
    // The grant runs through h.ui, like the calls, and must succeed before the after-grant
    // expectations can hold.
    ASSERT_TRUE(h.ui([&] { return tovel_desktop::grant_server_capability(app, url("https://tovel.test/")).ok(); }));
    check(true);

    // A second server leaves the first one's pages admitted.
    ASSERT_TRUE(h.ui([&] { return tovel_desktop::grant_server_capability(app, url("http://localhost:8080/")).ok(); }));
    // The grant for the second server has not replaced the first server's entries.
    EXPECT_TRUE(admitted(h, kServerPage, "app_version"));
    EXPECT_TRUE(admitted(h, {"local server", "main", "http://localhost:8080/x?y#z"}, "app_version"));
}

TEST(AccessCheck, NamesAreComparedExactly) {
    Harness h;
    start_without_setup(h);
    using namespace std::string_view_literals;
    // A NUL is one more character of the name, escaped in the answer.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"Connect"sv, "Connect"sv},
        {"connecT"sv, "connecT"sv},
        {"current-server"sv, "current-server"sv},
        {"plugin:window|Close"sv, "plugin:window|Close"sv},
        {"plugin:Window|close"sv, "plugin:Window|close"sv},
        {"connect\0x"sv, "connect\\u0000x"sv},
        {"current_server\0"sv, "current_server\\u0000"sv},
        {"plugin:window|close\0"sv, "plugin:window|close\\u0000"sv},
    };
    for (const auto& [name, quoted] : rows) {
        auto answer = h.ui([&] { return h.sim().call("main", kConnectPage.page, std::string(name)); });
        EXPECT_FALSE(answer.ok) << quoted;
        EXPECT_EQ(answer.json, "\"Command " + std::string(quoted) + " not allowed by ACL\"") << quoted;
    }
    // An allowed command that the simulator lacks gets a different text, which admitted() would
    // count as admitted.
    auto unsupported = h.ui([&] { return h.sim().call("main", kConnectPage.page, "plugin:event|listen"); });
    EXPECT_EQ(unsupported.json, "\"Command plugin:event|listen is not supported by this build\"");
}

TEST(ServerCapability, IsBuiltFromTheOriginText) {
    struct Row {
        const char* server;
        const char* identifier;
        const char* pattern;
    };
    const Row rows[] = {
        {"http://localhost:8080/", "server-http---localhost-8080", "http://localhost:8080"},
        {"https://127.0.0.1/", "server-https---127-0-0-1", "https://127.0.0.1"},
        {"http://127.0.0.1:3000/", "server-http---127-0-0-1-3000", "http://127.0.0.1:3000"},
        {"https://xn--bcher-kva.example/", "server-https---xn--bcher-kva-example", "https://xn--bcher-kva.example"},
        // Pattern syntax in a host stays literal.
        {"https://*.example/", "server-https-----example", "https://\\*.example"},
        {"https://a(b)+{c}.example:8443/", "server-https---a-b---c--example-8443",
         "https://a\\(b\\)\\+\\{c\\}.example:8443"},
    };
    for (const auto& row : rows) {
        auto c = tovel_desktop::server_capability(url(row.server));
        EXPECT_EQ(c.identifier, row.identifier);
        EXPECT_EQ(c.remote_urls, (std::vector<std::string>{row.pattern, std::string(row.pattern) + "/*"}));
        EXPECT_TRUE(c.local);
        EXPECT_EQ(c.windows, std::vector<std::string>{"main"});
        EXPECT_EQ(c.permissions.size(), 14u);
    }
    // Characters, not bytes: "é" (two bytes) and "😀" (four) each give one "-".
    EXPECT_EQ(tovel_desktop::server_capability_identifier("a\xC3\xA9" "b\xF0\x9F\x98\x80" "c"), "server-a-b-c");
}

TEST(ServerCapability, AppendsThreeEntriesPerCommandEachTime) {
    Harness h;
    start_without_setup(h);
    auto app = *platform::running_app();
    auto& authority = *app.core().access;
    auto before = authority.snapshot();
    // Two origins whose texts map to the same identifier both work.
    ASSERT_TRUE(tovel_desktop::grant_server_capability(app, url("https://a-b.test/")).ok());
    ASSERT_TRUE(tovel_desktop::grant_server_capability(app, url("https://a.b.test/")).ok());
    ASSERT_TRUE(tovel_desktop::grant_server_capability(app, url("https://a-b.test/")).ok());
    auto after = authority.snapshot();
    // Only the eight program commands are new keys; the window commands the grant names were
    // already keys.
    EXPECT_EQ(after.allowed.size(), before.allowed.size() + 8);  // the eight program commands are new keys
    const auto& entries = after.allowed.at("app_version");
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_TRUE(entries[0].local);
    EXPECT_EQ(entries[1].remote_pattern, "https://a-b.test");
    EXPECT_EQ(entries[2].remote_pattern, "https://a-b.test/*");
    EXPECT_EQ(entries[4].remote_pattern, "https://a.b.test");
    // A command that already had entries grows by the same nine.
    EXPECT_EQ(after.allowed.at("plugin:window|is_maximized").size(),
              before.allowed.at("plugin:window|is_maximized").size() + 9);
    EXPECT_TRUE(admitted(h, {"a-b", "main", "https://a-b.test/"}, "app_version"));
    EXPECT_TRUE(admitted(h, {"a.b", "main", "https://a.b.test/x"}, "app_version"));
}

TEST(ServerCapability, AnIpv6OriginCannotBeGrantedAndAddsNothing) {
    Harness h;
    start_without_setup(h);
    auto app = *platform::running_app();
    auto before = app.core().access->snapshot();
    // The pattern parser reads the colon after "[" as the start of a named group with no name, so
    // the grant fails.
    auto result = tovel_desktop::grant_server_capability(app, url("http://[::1]:8080/"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "invalid URL pattern for remote URL http://[::1]:8080: hostname \"[::1]\": invalid name; \":\" must be "
              "followed by a name at index 1");
    // An address whose colons happen to read as named groups is refused too.
    result = tovel_desktop::grant_server_capability(app, url("https://[1:a:b:c:d:e:f:ab]/"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "invalid URL pattern for remote URL https://[1:a:b:c:d:e:f:ab]: hostname \"[1:a:b:c:d:e:f:ab]\": the "
              "address's colons read as named groups");
    auto after = app.core().access->snapshot();
    // Both failed grants together add no key, so a failure leaves no partial entries behind.
    EXPECT_EQ(after.allowed.size(), before.allowed.size());
    EXPECT_FALSE(after.allowed.contains("app_version"));
}

}  // namespace
