// The eleven commands through the real bridge: the page's URL and window,
// the access check, the dispatcher, and the exact answer text.
#include "client_fixture.h"
#include "server_state.h"
#include "updater_state.h"

namespace {

using tovel_test::ClientFixture;

// Pages served from the local origin: the connect page and the page of the launch window that the
// updater rows call from.
const char* const kConnectPage = "http://tovel.localhost/index.html";
const char* const kLaunchPage = "http://tovel.localhost/updater.html";
// A page on the default server's origin, the one current_server reports when no server file
// exists, so a fresh client admits the server-side commands from it.
const char* const kServerPage = "https://tovel.example/channels/me";

// Issues the command from inside h.ui as though the given window and page sent it. The page's URL
// decides what the access check admits. json defaults to an empty object.
platform::sim::CallAnswer call(ClientFixture& f, const char* window, const char* page, const std::string& name,
                               std::string json = "{}") {
    platform::CommandPayload payload;
    payload.json = std::move(json);
    // h.ui hands back the lambda's result, which becomes this call's CallAnswer.
    return f.h.ui([&] { return f.sim().call(window, page, name, payload); });
}

using namespace std::string_view_literals;

struct Row {
    const char* window;
    const char* page;
    const char* name;
    std::string_view args;  // may hold a NUL
    bool ok;
    // The exact answer text: the resolved value as JSON, or for a rejection the error message as a
    // JSON string.
    const char* answer;
};

// All rows run in order against one client, so their side effects add up and are checked once
// after the loop.
TEST(Commands, AnswerExactly) {
    ClientFixture f;
    f.start();
    // The app_version and update_status rows show that a command reading no argument ignores an
    // array or unknown keys. The rejected rows must leave no trace in the checks after the loop.
    const Row rows[] = {
        {"main", kServerPage, "app_version", "{}", true, "\"0.3.6\""},
        {"main", kServerPage, "app_version", "[1,2]", true, "\"0.3.6\""},
        {"main", kServerPage, "update_status", R"({"ignored":true})", true, R"({"version":null})"},
        {"main", kConnectPage, "current_server", "{}", true, R"({"url":"https://tovel.example/","dev":false})"},
        // The start-up update is checking the (silent) simulated network.
        {"updater", kLaunchPage, "startup_status", "{}", true,
         R"({"phase":"checking","version":null,"downloaded":0,"total":null})"},
        {"main", kServerPage, "install_update", "{}", true, "null"},
        {"main", kServerPage, "notify", R"({"title":"Hi","body":"There","image":null})", true, "null"},
        {"main", kServerPage, "set_badge", R"({"count":2})", true, "null"},
        {"main", kServerPage, "open_privacy_settings", R"({"kind":"camera"})", true, "null"},
        // Argument errors reject, and the command does not run.
        {"main", kServerPage, "notify", R"({"body":"There"})", false,
         "\"invalid args `title` for command `notify`: command notify missing required key title\""},
        {"main", kServerPage, "notify", R"({"title":"t","body":"b","image":"iVBOR"})", false,
         "\"invalid args `image` for command `notify`: invalid type: string \\\"iVBOR\\\", expected a sequence\""},
        {"main", kServerPage, "set_badge", R"({"count":-3})", false,
         "\"invalid args `count` for command `set_badge`: invalid value: integer `-3`, expected u32\""},
        {"main", kServerPage, "open_privacy_settings", "{}", false,
         "\"invalid args `kind` for command `open_privacy_settings`: command open_privacy_settings missing required "
         "key kind\""},
        {"main", kConnectPage, "connect", R"({"url":"   "})", false, "\"Enter your server's address.\""},
        {"main", kConnectPage, "connect", R"({"url":"http://example.org"})", false,
         "\"Use an https:// address (plain http only works for localhost).\""},
        {"main", kConnectPage, "connect", R"({"address":"example.org"})", false,
         "\"invalid args `url` for command `connect`: command connect missing required key url\""},
    };
    for (const auto& row : rows) {
        // Building the string from the string_view keeps any bytes after a NUL, which a const
        // char* would drop.
        auto answer = call(f, row.window, row.page, row.name, std::string(row.args));
        EXPECT_EQ(answer.ok, row.ok) << row.name << " " << row.args;
        EXPECT_EQ(answer.json, row.answer) << row.name << " " << row.args;
    }
    f.h.settle();
    EXPECT_EQ(f.sim().toasts().size(), 1u);  // the rejected notify showed nothing
    // The accepted set_badge row with count 2 appears as the tray tooltip.
    EXPECT_EQ(f.sim().tray("tray")->tooltip, "Tovel: 2 unread mentions");
    // Only the accepted camera row opened a page; the rejected open_privacy_settings row opened
    // none.
    EXPECT_EQ(f.sim().opened_urls(), std::vector<std::string>{"ms-settings:privacy-webcam"});
    // Neither connect row was accepted, so no server file was written.
    EXPECT_FALSE(std::filesystem::exists(f.server_file()));
}

// Each text below fails to parse as a single JSON value. The error is reported against the
// command's first declared argument, whatever key holds the bad text, and it carries the parser's
// 1-based position.
TEST(Commands, ArgumentsThatAreNotOneJsonValueRejectTheCallBeforeTheCommandRuns) {
    ClientFixture f;
    f.start();
    f.h.ui([&] { f.sim().menu_event("change"); });  // on the connect page, without a server
    // Snapshots taken before the rows, so the checks afterwards show that no rejected call changed
    // the window or the tooltip.
    const auto before = *f.sim().window("main");
    const auto tooltip = f.sim().tray("tray")->tooltip;
    // Worked positions: in the first set_badge NUL row the object takes 11 characters, so the NUL
    // right after it is column 12. In the row ending with a space and x, the space is skipped and
    // x at column 13 is reported.
    const Row rows[] = {
        {"main", kServerPage, "notify", R"({"title":"t","body":"b","image":nul})", false,
         "\"invalid args `title` for command `notify`: expected `null` at line 1 column 36\""},
        {"main", kServerPage, "set_badge", R"({"count":1,"overlay":nul})", false,
         "\"invalid args `count` for command `set_badge`: expected `null` at line 1 column 25\""},
        {"main", kServerPage, "set_badge", R"({"count":1} x)", false,
         "\"invalid args `count` for command `set_badge`: trailing characters at line 1 column 13\""},
        {"main", kServerPage, "set_badge", "{\"count\":2}\0 x"sv, false,
         "\"invalid args `count` for command `set_badge`: trailing characters at line 1 column 12\""},
        {"main", kServerPage, "notify", "{\"title\":\"a\0b\",\"body\":\"b\"}"sv, false,
         "\"invalid args `title` for command `notify`: control character (\\\\u0000-\\\\u001F) found while parsing a "
         "string at line 1 column 12\""},
        {"main", kServerPage, "open_privacy_settings", R"({"kind":"camera"},)", false,
         "\"invalid args `kind` for command `open_privacy_settings`: trailing characters at line 1 column 18\""},
        {"main", kConnectPage, "connect", R"({"url":"https://chat.example.org")", false,
         "\"invalid args `url` for command `connect`: EOF while parsing an object at line 1 column 34\""},
        // A command that reads no argument does not look at the text.
        {"main", kServerPage, "app_version", "{", true, "\"0.3.6\""},
    };
    for (const auto& row : rows) {
        auto answer = call(f, row.window, row.page, row.name, std::string(row.args));
        EXPECT_EQ(answer.ok, row.ok) << row.name << " " << row.args;
        EXPECT_EQ(answer.json, row.answer) << row.name << " " << row.args;
    }
    f.h.settle();
    // None of the rows reached its command, so no toast, badge, overlay, opened page, server file
    // or navigation happened.
    EXPECT_TRUE(f.sim().toasts().empty());
    EXPECT_EQ(f.sim().tray("tray")->tooltip, tooltip);
    EXPECT_EQ(f.sim().window("main")->badge_count, before.badge_count);
    EXPECT_EQ(f.sim().window("main")->overlay.has_value(), before.overlay.has_value());
    EXPECT_TRUE(f.sim().opened_urls().empty());
    EXPECT_FALSE(std::filesystem::exists(f.server_file()));
    // Still the connect page that the change menu event showed.
    EXPECT_EQ(f.sim().window("main")->url, kConnectPage);
    // No call ended the program.
    EXPECT_EQ(f.h.exit_code(), std::nullopt);
}

// The status commands answer with whatever the shared state records hold, so the test writes those
// records directly and reads them back through the bridge.
TEST(Commands, StatusRecordsAnswerWhatTheyHold) {
    ClientFixture f;
    f.start();
    auto app = f.app();
    // The four progress fields are, in order, phase, version, bytes downloaded and bytes total, as
    // the expected answer below shows.
    platform::lookup_state<tovel_desktop::updater::Startup>(app).progress.replace({"downloading", "0.3.7", 4560000, 10000000});
    // update_status answers with only the staged update's version, as the expected answer below
    // shows.
    platform::lookup_state<tovel_desktop::updater::PendingUpdate>(app).staged.replace(
        tovel_desktop::updater::StagedUpdate{{"0.3.8", {}, {}, "https://tovel.example/t.exe", "sig", "windows-x86_64"}, {}});
    EXPECT_EQ(call(f, "updater", kLaunchPage, "startup_status").json,
              R"({"phase":"downloading","version":"0.3.7","downloaded":4560000,"total":10000000})");
    EXPECT_EQ(call(f, "main", kServerPage, "update_status").json, R"({"version":"0.3.8"})");
}

// Only the exact lower-case word camera picks the webcam page. A capitalised word, the microphone
// word, an empty word and an unknown word all open the microphone page, and every call resolves.
TEST(Commands, OpenPrivacySettingsPicksThePageByTheExactWord) {
    ClientFixture f;
    f.start();
    for (const char* kind : {"camera", "Camera", "microphone", "", "webcam"})
        EXPECT_TRUE(call(f, "main", kServerPage, "open_privacy_settings", std::string(R"({"kind":")") + kind + "\"}").ok);
    EXPECT_EQ(f.sim().opened_urls(),
              (std::vector<std::string>{"ms-settings:privacy-webcam", "ms-settings:privacy-microphone",
                                        "ms-settings:privacy-microphone", "ms-settings:privacy-microphone",
                                        "ms-settings:privacy-microphone"}));
}

TEST(Commands, AnOpenerErrorRejectsPrivacySettings) {
    platform::sim::Config config;
    // The failure is keyed by the opener's operation name. The command then rejects with the
    // opener's message as its whole answer.
    config.failures["open_with_default_handler"] = "No application is registered for ms-settings";
    ClientFixture f(config);
    f.start();
    auto answer = call(f, "main", kServerPage, "open_privacy_settings", R"({"kind":"camera"})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "\"No application is registered for ms-settings\"");
}

TEST(Commands, ChangeServerShowsTheConnectPageAndCurrentServerOffersTheDefault) {
    ClientFixture f;
    // The file is written before start, so the running client already has this server when
    // current_server is first called.
    f.save_server_file(R"({"url":"https://chat.example.org/"})");
    f.start();
    const char* page = "https://chat.example.org/channels/me";
    EXPECT_EQ(call(f, "main", kConnectPage, "current_server").json, R"({"url":"https://chat.example.org/","dev":false})");
    // Called from the saved server's own page, which that server's grant admits.
    auto answer = call(f, "main", page, "change_server");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
    // change_server deletes the saved file, navigates back to the connect page, and makes
    // current_server report the default again.
    EXPECT_FALSE(std::filesystem::exists(f.server_file()));
    EXPECT_EQ(f.sim().window("main")->url, kConnectPage);
    EXPECT_EQ(call(f, "main", kConnectPage, "current_server").json, R"({"url":"https://tovel.example/","dev":false})");
}

struct ConnectCase {
    const char* name;
    const char* url;
    bool ok;
    const char* answer;  // null: starts with `answer_prefix`
    const char* stored;  // the file afterwards, null when absent
    const char* server;  // ServerState afterwards, null for none
    const char* window;  // the main window's page afterwards
    bool granted;        // the entered origin's pages may call the server's commands
};

// Each case starts a fresh client on the connect page. It then checks the answer, the stored file,
// ServerState, the window's page and whether the origin is admitted; a failing case must leave
// every one of them as it was.
TEST(Connect, EachFailingStepLeavesWhatItShould) {
    // Surrounding spaces are trimmed and the path, query and fragment are dropped, so the stored
    // address is the bare origin plus a slash. The last case passes the address rules, but its
    // IPv6 host cannot become a grant pattern.
    const ConnectCase cases[] = {
        {"success", "https://chat.example.org", true, "null", R"({"url":"https://chat.example.org/"})",
         "https://chat.example.org/", "https://chat.example.org/channels/me", true},
        {"path, query and fragment", "  https://chat.example.org/a/b?c=d#e  ", true, "null",
         R"({"url":"https://chat.example.org/"})", "https://chat.example.org/", "https://chat.example.org/channels/me",
         true},
        {"a retired address is stored unchanged", "https://old.tovel.example/x", true, "null",
         R"({"url":"https://old.tovel.example/"})", "https://old.tovel.example/", "https://old.tovel.example/channels/me",
         true},
        {"address rules", "ftp://chat.example.org", false, "\"Use an https:// address.\"", nullptr, nullptr,
         "http://tovel.localhost/index.html", false},
        {"grant", "http://[::1]:8080", false, nullptr, nullptr, nullptr, "http://tovel.localhost/index.html", false},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        f.start();
        f.h.ui([&] { f.sim().menu_event("change"); });  // on the connect page, without a server
        auto answer = call(f, "main", kConnectPage, "connect", std::string(R"({"url":")") + c.url + "\"}");
        EXPECT_EQ(answer.ok, c.ok) << c.name;
        // A null expected answer means that only the message's start is fixed; the rest of the
        // pattern error is not pinned.
        if (c.answer) {
            EXPECT_EQ(answer.json, c.answer) << c.name;
        } else {
            // rfind starting at position 0 can only match at the very start, so this is a prefix
            // check.
            EXPECT_EQ(answer.json.rfind("\"invalid URL pattern for remote URL http://[::1]:8080: ", 0), 0u) << answer.json;
        }
        if (c.stored) {
            EXPECT_EQ(tovel_test::read_file(f.server_file()), c.stored) << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(f.server_file())) << c.name;
        }
        auto server = platform::lookup_state<tovel_desktop::server::ServerState>(f.app()).get();
        EXPECT_EQ(server ? server->href() : std::string(), c.server ? c.server : "") << c.name;
        EXPECT_EQ(f.sim().window("main")->url, c.window) << c.name;
        // A page on the stored origin, or on a fixed origin when nothing was stored. Only a
        // successful connect should admit it.
        std::string origin_page = std::string(c.server ? c.server : "https://chat.example.org/") + "x";
        EXPECT_EQ(call(f, "main", origin_page.c_str(), "app_version").ok, c.granted) << c.name;
    }
}

// Whatever pattern syntax the entered host holds, the grant admits the
// entered origin's pages and no others; an IPv6 server is refused, and a
// refusal changes nothing.
TEST(Connect, TheGrantAdmitsExactlyTheEnteredOrigin) {
    struct Case {
        const char* address;
        const char* origin;  // the server's origin text
        bool granted;
        const char* foreign_page;  // a page the grant must not admit
    };
    // The host text ends up in the grant, so hosts holding URL-pattern syntax (a wildcard, a
    // group, a repeat, braces) are each paired with a foreign page that such a pattern would
    // match. A non-ASCII host is stored and granted in its punycode form. Each IPv6 host is
    // refused.
    const Case cases[] = {
        {"chat.example.org", "https://chat.example.org", true, "https://chat.example.org.evil/channels/me"},
        {"*.example", "https://*.example", true, "https://evil.example/channels/me"},
        {"a(b).example", "https://a(b).example", true, "https://ab.example/channels/me"},
        {"a+b.example", "https://a+b.example", true, "https://aab.example/channels/me"},
        {"a{b}.example", "https://a{b}.example", true, "https://ab.example/channels/me"},
        {"https://b\u00FCcher.example:8443", "https://xn--bcher-kva.example:8443", true,
         "https://xn--bcher-kva.example/channels/me"},
        {"https://[2001:db8:cafe:beef:dead:face:feed:abcd]", "https://[2001:db8:cafe:beef:dead:face:feed:abcd]", false,
         "https://[2001:4860:4860::8888]/channels/me"},
        {"https://[1:a:b:c:d:e:f:ab]", "https://[1:a:b:c:d:e:f:ab]", false, "https://[1:2:3:4:5:6:7:8]/channels/me"},
        {"http://[::1]:8080", "http://[::1]:8080", false, "http://[::2]:8080/channels/me"},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        f.start();
        f.h.ui([&] { f.sim().menu_event("change"); });
        auto answer = call(f, "main", kConnectPage, "connect", std::string(R"({"url":")") + c.address + "\"}");
        std::string own_page = std::string(c.origin) + "/channels/me";
        if (c.granted) {
            EXPECT_TRUE(answer.ok) << c.address << ": " << answer.json;
            // The file holds the origin text followed by a slash.
            EXPECT_EQ(tovel_test::read_file(f.server_file()), std::string(R"({"url":")") + c.origin + "/\"}")
                << c.address;
            EXPECT_EQ(f.sim().window("main")->url, own_page) << c.address;
            // Adding a query to the origin's own page must not lose the grant.
            EXPECT_TRUE(call(f, "main", (own_page + "?q=1").c_str(), "app_version").ok) << c.address;
        } else {
            EXPECT_FALSE(answer.ok) << c.address;
            std::string prefix = std::string("\"invalid URL pattern for remote URL ") + c.origin + ": ";
            EXPECT_EQ(answer.json.rfind(prefix, 0), 0u) << answer.json;
            // The answer must have more than the prefix plus one character. Because the final
            // character is the closing quote, this needs a non-empty reason after the prefix.
            EXPECT_GT(answer.json.size(), prefix.size() + 1) << answer.json;
            EXPECT_FALSE(std::filesystem::exists(f.server_file())) << c.address;
            EXPECT_EQ(platform::lookup_state<tovel_desktop::server::ServerState>(f.app()).get(), std::nullopt);
            EXPECT_EQ(f.sim().window("main")->url, kConnectPage) << c.address;
            EXPECT_EQ(call(f, "main", own_page.c_str(), "app_version").json,
                      "\"Command app_version not allowed by ACL\"")
                << c.address;
        }
        // Checked in every case, granted or refused: the lookalike page is never admitted.
        EXPECT_EQ(call(f, "main", c.foreign_page, "app_version").json, "\"Command app_version not allowed by ACL\"")
            << c.address << " admits " << c.foreign_page;
    }
}

// The grant is added before the file is written. When the write fails, the grant stays, but
// ServerState, the file and the window stay unchanged.
TEST(Connect, AFailedWriteKeepsTheGrantButNothingElse) {
    ClientFixture f;
    f.start();
    f.h.ui([&] { f.sim().menu_event("change"); });
    // The configuration folder's place is taken by a plain file.
    std::filesystem::remove_all(f.home.path() / "roaming" / "org.tovel.desktop");
    tovel_test::write_file(f.home.path() / "roaming" / "org.tovel.desktop", "not a folder");
    auto answer = call(f, "main", kConnectPage, "connect", R"({"url":"chat.example.org"})");
    EXPECT_FALSE(answer.ok);
    // Only the marker for an OS error is checked, not its code or text.
    EXPECT_TRUE(answer.json.find("(os error ") != std::string::npos) << answer.json;
    EXPECT_EQ(platform::lookup_state<tovel_desktop::server::ServerState>(f.app()).get(), std::nullopt);
    EXPECT_EQ(f.sim().window("main")->url, kConnectPage);
    // The grant left over from the failed connect still admits the entered origin's pages.
    EXPECT_TRUE(call(f, "main", "https://chat.example.org/channels/me", "app_version").ok);
}

// The file and ServerState are written before the navigation, so a failed navigation leaves both
// holding the new server while the window stays on the connect page.
TEST(Connect, AFailedNavigationKeepsTheNewServer) {
    platform::sim::Config config;
    ClientFixture f(config);
    f.start();
    f.h.ui([&] { f.sim().menu_event("change"); });
    // This failure is set only after the menu event, so the navigation to the connect page
    // succeeds and only connect's navigation fails.
    f.sim().config().failures["navigate:main"] = "the window is gone";
    auto answer = call(f, "main", kConnectPage, "connect", R"({"url":"chat.example.org"})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "\"the window is gone\"");
    EXPECT_EQ(tovel_test::read_file(f.server_file()), R"({"url":"https://chat.example.org/"})");
    EXPECT_EQ(platform::lookup_state<tovel_desktop::server::ServerState>(f.app()).get()->href(),
              "https://chat.example.org/");
    EXPECT_EQ(f.sim().window("main")->url, kConnectPage);
}

}  // namespace
