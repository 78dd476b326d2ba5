// Login through the system browser and the return into the client.
#include "client_fixture.h"
#include "handoff.h"
#include "handoff_state.h"
#include "server_state.h"

namespace {

using tovel_test::ClientFixture;

// Page the begin call is made from; begin() checks the opened URL against the server state's href,
// not against this string.
const char* const kServerPage = "https://tovel.example/channels/me";
// A well-formed handoff code that sits inside the 16 to 128 character range checked by the
// HandoffToken rows at the end.
const std::string kCode = "c0de-c0de_c0de-c0de";  // 19 characters

// Starts the client in its constructor, so every test gets a running main window, tray and server
// state before its first call.
struct Login : ClientFixture {
    Login() { start(); }

    // Begins a login and returns its state, read from the URL handed to the
    // default browser.
    std::string begin() {
        // Runs the command on the UI thread as if the main window's server page invoked it; when
        // ok is false, json carries the error text.
        auto answer = h.ui([&] { return sim().call("main", kServerPage, "begin_browser_login"); });
        EXPECT_TRUE(answer.ok) << answer.json;
        // Assumes begin_browser_login opened exactly one URL; back() takes the newest, so repeated
        // begins each read their own state.
        auto url = sim().opened_urls().back();
        auto server = platform::lookup_state<tovel_desktop::server::ServerState>(app()).get();
        const std::string prefix = server->href() + "desktop-login?state=";
        // rfind(prefix, 0) == 0 is a starts-with test; everything after the prefix is returned as
        // the state.
        EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
        return url.substr(prefix.size());
    }
    // Simulates a second launch with these arguments and a working directory; the running instance
    // receives them.
    void second_start(std::vector<std::string> args) { h.ui([&] { sim().second_start(args, "/somewhere"); }); }
    // The payload is passed as raw JSON text, so tests can send both well-formed and malformed
    // lists.
    void deep_link(const std::string& payload) { h.ui([&] { sim().app_event("deep-link://new-url", payload); }); }
    // The completion pages the main window was sent to.
    std::vector<std::string> completions() {
        std::vector<std::string> out;
        for (const auto& line : sim().lines("navigate"))
            if (line.find("/desktop-auth") != std::string::npos) out.push_back(line.substr(std::string("navigate main ").size()));
        return out;
    }
    // copy() reads the pending slot without taking it, so checking never uses up the login.
    bool pending() { return platform::lookup_state<tovel_desktop::handoff::Handoff>(app()).pending.copy().has_value(); }
};

std::string return_url(const std::string& code, const std::string& state) {
    // Builds a return in the form the browser hands back: the custom scheme, host auth, then code
    // and state.
    return "tovel://auth?code=" + code + "&state=" + state;
}

TEST(Handoff, BeginsWithAFreshStateAndCompletesOnTheServer) {
    Login l;
    std::string state = l.begin();
    EXPECT_EQ(state.size(), 48u);
    // The state must be exactly 48 lowercase hex digits.
    EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(l.begin(), state);  // a new state each time
    state = l.begin();
    // The return arrives as the argument after the program name; completion goes to the server
    // base plus desktop-auth, carrying the same code and state.
    l.second_start({"tovel-desktop", return_url(kCode, state)});
    EXPECT_EQ(l.completions(),
              std::vector<std::string>{"https://tovel.example/desktop-auth?code=" + kCode + "&state=" + state});
    EXPECT_EQ(l.sim().window("main")->url, l.completions().back());
    EXPECT_TRUE(l.sim().window("main")->visible && l.sim().window("main")->focused);
    // The pending login is cleared once it completes, so the same return cannot complete twice.
    EXPECT_FALSE(l.pending());
}

TEST(Handoff, TwoBeginsLeaveOnlyTheSecondPending) {
    {
        Login l;
        std::string first = l.begin();
        std::string second = l.begin();
        // The second begin replaced the first state, so this return does not match.
        l.deep_link("[\"" + return_url(kCode, first) + "\"]");
        EXPECT_TRUE(l.completions().empty());
        // The failed return used the pending login up.
        l.deep_link("[\"" + return_url(kCode, second) + "\"]");
        EXPECT_TRUE(l.completions().empty());
    }
    {
        Login l;
        l.begin();
        std::string second = l.begin();
        // Control case: after two begins, the second state alone completes.
        l.deep_link("[\"" + return_url(kCode, second) + "\"]");
        EXPECT_EQ(l.completions().size(), 1u);
    }
}

TEST(Handoff, AReturnMayBeSixHundredSecondsOldAndNoMore) {
    // Boundary pair: a return exactly 600 s old completes, one at 600 s plus 1 ns does not, and
    // either way the pending login is gone afterwards.
    for (auto [age, completes] : {std::pair{platform::Duration{600, 0}, true}, {platform::Duration{600, 1}, false}}) {
        Login l;
        std::string state = l.begin();
        l.h.advance(age);
        l.deep_link("[\"" + return_url(kCode, state) + "\"]");
        EXPECT_EQ(l.completions().size(), completes ? 1u : 0u) << age.secs << "s " << age.nanos << "ns";
        EXPECT_FALSE(l.pending());
    }
}

TEST(Handoff, MalformedReturnsAreDroppedAndKeepThePendingLogin) {
    Login l;
    std::string state = l.begin();
    // Each entry fails one check: a code of 15 or 129 characters, a code with '.', '~', an escaped
    // '=', an escaped space or a '+', a missing code or state, a capitalised host, another host,
    // or another scheme.
    const std::string bad_returns[] = {
        return_url(std::string(15, 'a'), state),
        return_url(std::string(129, 'a'), state),
        return_url("abcdefghij.klmnop", state),
        return_url("abcdefghij~klmnop", state),
        return_url("abcdefghij%3Dklmnop", state),
        return_url("abcdefghij%20klmnop", state),
        return_url("abcdefghij+klmnop", state),
        "tovel://auth?state=" + state,
        "tovel://auth?code=" + kCode,
        "tovel://AUTH?code=" + kCode + "&state=" + state,
        "tovel://other?code=" + kCode + "&state=" + state,
        "https://auth?code=" + kCode + "&state=" + state,
    };
    for (const auto& url : bad_returns) {
        l.deep_link("[\"" + url + "\"]");
        // A malformed return is dropped before it is compared with the pending login, unlike a
        // well-formed return that carries a wrong state.
        EXPECT_TRUE(l.pending()) << url;
    }
    EXPECT_TRUE(l.completions().empty());
    l.deep_link("[\"" + return_url(kCode, state) + "\"]");
    EXPECT_EQ(l.completions().size(), 1u);
}

TEST(Handoff, ReadsTheQueryAsFormDataWithTheLastPairWinning) {
    Login l;
    std::string state = l.begin();
    // "%6F" is "o"; "%41" is "A"; the second code replaces the first.
    l.deep_link("[\"tovel://auth?c%6Fde=first-code-1234567&state=" + state + "&code=%41second-code-123456&x=1\"]");
    ASSERT_EQ(l.completions().size(), 1u);
    EXPECT_EQ(l.completions()[0], "https://tovel.example/desktop-auth?code=Asecond-code-123456&state=" + state);
}

TEST(Handoff, SchemeCapitalsPassAsDeepLinksButNotAsArguments) {
    Login l;
    std::string state = l.begin();
    // Count focus lines beforehand so the check below sees only the focus caused by the second
    // start.
    auto focus_before = l.sim().lines("focus_window").size();
    // As an argument, the capitalised scheme is not taken as a return, while the deep link below
    // with the same capitals does complete.
    l.second_start({"tovel-desktop", "TOVEL://auth?code=" + kCode + "&state=" + state});
    EXPECT_TRUE(l.completions().empty());
    EXPECT_TRUE(l.pending());
    EXPECT_EQ(l.sim().lines("focus_window").size(), focus_before + 1);  // the window still comes forward
    l.deep_link("[\"TOVEL://auth?code=" + kCode + "&state=" + state + "\"]");
    EXPECT_EQ(l.completions().size(), 1u);
}

TEST(Handoff, DeepLinkPayloadsAreTakenWholeOrNotAtAll) {
    Login l;
    std::string state = l.begin();
    const std::string good = "\"" + return_url(kCode, state) + "\"";
    // Rejected payloads: an empty array, a list whose first entry is not a URL, trailing text, a
    // number entry, an object, a bare string, and a leading UTF-8 byte-order mark.
    for (const std::string& payload : {std::string("[]"), "[\"not a url\", " + good + "]", "[" + good + "] trailing",
                                      "[" + good + ", 3]", "{\"url\": " + good + "}", good, std::string("\xEF\xBB\xBF[") + good + "]"}) {
        l.deep_link(payload);
        EXPECT_TRUE(l.pending()) << payload;
    }
    EXPECT_TRUE(l.completions().empty());
    // Whitespace around and inside the array (space, CR, LF, tab) is accepted.
    l.deep_link(" [\r\n\t" + good + " ] \n");
    EXPECT_EQ(l.completions().size(), 1u);
}

TEST(Handoff, TheFirstReturnOfAListTakesThePendingLogin) {
    Login l;
    std::string state = l.begin();
    // Only the first entry is tried; its wrong state uses up the pending login, so the correct
    // second entry finds nothing.
    l.deep_link("[\"" + return_url(kCode, std::string(48, 'f')) + "\", \"" + return_url(kCode, state) + "\"]");
    EXPECT_TRUE(l.completions().empty());
    EXPECT_FALSE(l.pending());
}

TEST(Handoff, ASecondStartWithoutReturnOnlyFocuses) {
    Login l;
    l.begin();
    // Hide the main window first, so the check below shows that the second start brought it back.
    l.h.ui([&] { (void)platform::hide_window(*platform::get_webview_window(l.app(), "main")); });
    // Arguments without a return, even a server page URL, only reveal the window and keep the
    // login pending.
    l.second_start({"tovel-desktop", "--flag", "https://tovel.example/"});
    EXPECT_TRUE(l.pending());
    EXPECT_TRUE(l.sim().window("main")->visible);
}

TEST(Handoff, TheCompletionUsesTheServerCurrentThen) {
    Login l;
    std::string state = l.begin();
    auto other = platform::url::parse_url("https://other.example/").value();
    // The server is read when the return arrives, not at begin, so switching it afterwards sends
    // the completion to the new server.
    l.h.ui([&] { platform::lookup_state<tovel_desktop::server::ServerState>(l.app()).set(other); });
    l.deep_link("[\"" + return_url(kCode, state) + "\"]");
    EXPECT_EQ(l.completions(),
              std::vector<std::string>{"https://other.example/desktop-auth?code=" + kCode + "&state=" + state});

    state = l.begin();
    // With no server when the return arrives, no new completion is opened, yet the pending login
    // is still used up.
    l.h.ui([&] { platform::lookup_state<tovel_desktop::server::ServerState>(l.app()).set(std::nullopt); });
    l.deep_link("[\"" + return_url(kCode, state) + "\"]");
    EXPECT_EQ(l.completions().size(), 1u);
    EXPECT_FALSE(l.pending());
}

TEST(Handoff, BeginningNeedsAServer) {
    Login l;
    // The tray's change item forgets the server, so a call from the local connect page has none.
    l.h.ui([&] { l.sim().menu_event("change"); });
    auto no_server = l.h.ui([&] { return l.sim().call("main", "http://tovel.localhost/index.html", "begin_browser_login"); });
    EXPECT_EQ(no_server.json, "\"Choose a server first\"");
    EXPECT_FALSE(l.pending());
}

TEST(Handoff, ABrowserThatCannotBeOpenedRejectsButKeepsTheLogin) {
    Login m;
    // The default-handler open fails; the command rejects with that message, but the login stays
    // pending.
    m.sim().config().failures["open_with_default_handler"] = "no browser";
    auto refused = m.h.ui([&] { return m.sim().call("main", kServerPage, "begin_browser_login"); });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, "\"no browser\"");
    EXPECT_TRUE(m.pending());
}

TEST(HandoffToken, IsSixteenToOneHundredTwentyEightSafeBytes) {
    struct Row {
        std::string token;
        bool valid;
    };
    // 16 and 128 are the bounds; letters, digits, '-' and '_' pass, while '.', '=', space and
    // non-ASCII bytes fail.
    const Row rows[] = {
        {std::string(16, 'a'), true},  {std::string(128, 'Z'), true},  {std::string(15, 'a'), false},
        {std::string(129, 'a'), false}, {"Ab0-_Ab0-_Ab0-_Ab0", true},  {"abcdefghijklmno.", false},
        {"abcdefghijklmno=", false},    {"abcdefghijklmno ", false},   {"abcdefghijklmn\xC3\xA9", false},
    };
    for (const auto& row : rows) EXPECT_EQ(tovel_desktop::is_valid_handoff_token(row.token), row.valid) << row.token;
}

}  // namespace
