/*
 * Carries a browser login from start to finish. begin_browser_login draws a 48-digit state, stores
 * it with the current instant as the single pending login, and opens the server's login page in
 * the default browser. Return URLs arrive either as arguments of a second program start or as a
 * JSON array in a deep-link event, and both paths lead to complete_browser_login. Each URL that
 * passes read_login_return takes the pending login, whether it then matches or not. Only a return
 * whose state matches and whose login is under ten minutes old loads /desktop-auth in the main
 * window.
 */
#include "handoff.h"

#include <simdjson.h>

#include "handoff_state.h"
#include "main_window.h"
#include "platform/hex.h"
#include "platform/services.h"
#include "platform/window.h"
#include "program.h"
#include "server_state.h"

namespace tovel_desktop {
namespace {

// 24 random bytes give 48 hex digits, which falls inside the 16 to 128 range that
// is_valid_handoff_token accepts when the state comes back.
constexpr std::size_t kStateBytes = 24;
// A pending login older than ten minutes on the monotonic clock is refused.
constexpr platform::Duration kMaxLoginAge = platform::Duration::seconds(600);

struct QueryTokens {
    std::optional<std::string> code;
    std::optional<std::string> state;
};

// The query split at "&" and then at the first "="; keys and values
// form-decoded; a later pair replaces an earlier one.
QueryTokens read_query_tokens(const platform::url::Url& url) {
    QueryTokens out;
    auto query = platform::url::url_query(url);
    // A URL without a query yields neither token.
    if (!query) return out;
    std::string_view rest = *query;
    while (true) {
        auto amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        // Empty pieces, as in "a&&b" or a trailing "&", are skipped.
        if (!piece.empty()) {
            auto eq = piece.find('=');
            std::string key = platform::url::decode_form_component(piece.substr(0, eq));
            // A piece without "=" is a key with an empty value; "code" alone sets code to "",
            // which the later token check refuses.
            std::string value = eq == std::string_view::npos
                                    ? std::string()
                                    : platform::url::decode_form_component(piece.substr(eq + 1));
            // Other keys are ignored, and a repeated code or state overwrites the earlier one.
            if (key == "code") out.code = std::move(value);
            if (key == "state") out.state = std::move(value);
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

bool completes(const platform::App& app, const platform::url::Url& url) {
    auto tokens = read_login_return(url);
    if (!tokens) return false;
    // From here on the pending login is used up, whatever follows.
    auto pending = platform::lookup_state<handoff::Handoff>(app).pending.take();
    if (!pending) return false;
    // A mismatch still leaves the pending login used up, so a stray return cannot be retried
    // against it.
    if (pending->state != tokens->state) return false;
    if (platform::monotonic_elapsed(pending->created) > kMaxLoginAge) return false;
    auto server = platform::lookup_state<server::ServerState>(app).get();
    // Without a current server there is no origin to send the code to.
    if (!server) return false;
    auto page = platform::url::parse_url("/desktop-auth", &*server);
    if (!page) return false;
    // Tokens hold only letters, digits, "-" and "_", so they go into the query without escaping.
    platform::url::set_url_query(*page, "code=" + tokens->code + "&state=" + tokens->state);
    // A missing main window or a failed navigation is ignored; the window is still focused and
    // true is returned.
    if (auto main = platform::get_webview_window(app, kMainWindow)) (void)platform::navigate_webview(*main, *page);
    focus_main_window(app);
    return true;
}

}  // namespace

std::optional<LoginReturn> read_login_return(const platform::url::Url& url) {
    if (url.scheme != DEEP_LINK_SCHEME) return std::nullopt;
    // For this scheme the parser keeps the host's case.
    if (platform::url::url_host(url) != "auth") return std::nullopt;
    auto tokens = read_query_tokens(url);
    if (!tokens.code || !tokens.state) return std::nullopt;
    if (!is_valid_handoff_token(*tokens.code) || !is_valid_handoff_token(*tokens.state)) return std::nullopt;
    return LoginReturn{std::move(*tokens.code), std::move(*tokens.state)};
}

std::optional<std::vector<platform::url::Url>> read_deep_link_payload(std::string_view payload) {
    // One JSON array of URL texts and nothing else; any fault drops it whole.
    if (payload.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    simdjson::dom::parser parser;
    simdjson::dom::array array;
    // Malformed JSON, or anything other than a top-level array, drops the payload.
    if (parser.parse(payload.data(), payload.size()).get_array().get(array)) return std::nullopt;
    std::vector<platform::url::Url> urls;
    for (auto element : array) {
        std::string_view text;
        // A non-string element or a URL that does not parse drops the whole batch, not just that
        // element.
        if (element.get_string().get(text)) return std::nullopt;
        auto url = platform::url::parse_url(text);
        if (!url) return std::nullopt;
        urls.push_back(std::move(*url));
    }
    return urls;
}

bool is_valid_handoff_token(std::string_view token) {
    if (token.size() < 16 || token.size() > 128) return false;
    for (char c : token) {
        bool allowed =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

platform::Result<void> begin_browser_login(const platform::App& app) {
    auto server = platform::lookup_state<server::ServerState>(app).get();
    if (!server) return platform::Error("Choose a server first");
    std::uint8_t random[kStateBytes];
    platform::os_random_bytes(random);
    // The state comes from the system's random source, so it cannot be guessed from earlier
    // states.
    std::string state = platform::lower_hex(random);
    auto parsed = platform::url::parse("/desktop-login", &*server);
    if (auto* error = std::get_if<platform::url::ParseError>(&parsed)) return platform::Error(error->message);
    auto page = std::get<platform::url::Url>(std::move(parsed));
    platform::url::append_query_pair(page, "state", state);
    // The clock is read under the lock, so the instant belongs to this login.
    platform::lookup_state<handoff::Handoff>(app).pending.with([&](std::optional<handoff::PendingLogin>& pending) {
        pending = handoff::PendingLogin{state, platform::monotonic_now()};
    });
    // The login is recorded before the browser opens, so even a quick return finds it; if opening
    // fails, the state stays pending.
    return platform::open_with_default_handler(app, page.href());
}

void complete_browser_login(const platform::App& app, std::vector<platform::url::Url> urls) {
    // Results are ignored; the first URL that reaches the state check uses up the pending login,
    // so later URLs in the same batch fail.
    for (const auto& url : urls) (void)completes(app, url);
}

void handle_second_instance(const platform::App& app, const std::vector<std::string>& args, const std::string&) {
    // Only arguments that begin with the scheme and "://" are parsed; the working-directory
    // argument is unused.
    const std::string prefix = std::string(DEEP_LINK_SCHEME) + "://";
    std::vector<platform::url::Url> returns;
    for (const auto& arg : args)
        if (arg.compare(0, prefix.size(), prefix) == 0)
            if (auto url = platform::url::parse_url(arg)) returns.push_back(std::move(*url));
    complete_browser_login(app, std::move(returns));
    // A later start always brings the window to the front.
    focus_main_window(app);
}

void handle_deep_link_event(const platform::App& app, std::string_view payload) {
    // A payload that cannot be used is dropped without any message.
    if (auto urls = read_deep_link_payload(payload)) complete_browser_login(app, std::move(*urls));
}

}  // namespace tovel_desktop
