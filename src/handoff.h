// Login through the system browser, and the hand-off back into the client.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"
#include "url/url.h"

namespace tovel_desktop {

inline constexpr std::string_view DEEP_LINK_SCHEME = "tovel";
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// Issues a fresh login state, records it as the pending login and opens the
// server's "/desktop-login" page with it in the default browser.
platform::Result<void> begin_browser_login(const platform::App& app);
// A login return: checks the URL and its tokens against the pending login and
// loads the server's "/desktop-auth" page in the main window.
void complete_browser_login(const platform::App& app, std::vector<platform::url::Url> urls);
// The payload of a deep-link event: a JSON array of URL texts.
void handle_deep_link_event(const platform::App& app, std::string_view payload);
// The code and the state of a login return.
struct LoginReturn {
    std::string code;
    std::string state;
};
// Scheme "tovel", host "auth", and a query whose last "code" and "state",
// form-decoded, are handoff tokens; none for any other URL.
std::optional<LoginReturn> read_login_return(const platform::url::Url& url);
// The URLs of a deep-link event's payload, a JSON array of URL texts; none
// when any part of it is unusable.
std::optional<std::vector<platform::url::Url>> read_deep_link_payload(std::string_view payload);
// 16 to 128 bytes, each an ASCII letter, digit, "-" or "_".
bool is_valid_handoff_token(std::string_view token);

}  // namespace tovel_desktop
