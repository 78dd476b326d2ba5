// Telling the top document's navigations from its frames' before the
// request. WebKitGTK asks its navigation decision for every frame alike and
// does not say which one navigates; the top document's script in the
// bridge's isolated world does know: it sees a link being followed or a
// form being submitted in its own document (after the page's own handlers
// had their say) and tells the native side what to expect, ahead of the
// navigation decision, as both travel on the same channel from the web
// process in the order sent. The decision that matches the expectation is
// the top document's. The page cannot reach the isolated world, so it
// cannot announce anything; what it can do is make its own document follow
// a link, which is what the watch reports anyway. An expectation left over
// (a link changed while it was being followed) can at most have a frame's
// navigation to the very same URL asked as well; nothing is let through
// unasked by it, and the top document's loads are asked again at their
// response.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace platform::gtk {

inline constexpr const char* kNavigationWatchHandler = "tovel_navigation";

// The watch of the top document (isolated world, top frame only).
const std::string& top_navigation_watch_script();

struct WindowEntry;

// Registers the watch and its handler in the entry's content manager.
void watch_top_navigations(WindowEntry& entry);

// Whether the navigation WebKit asks about is the one that the watch
// expects of the top document; a matching expectation is used up.
bool is_expected_top_navigation(WindowEntry& entry, WebKitNavigationAction* action);

// The context menu's "Open Link" and "Download Linked File" ask before the
// request, as a click does: WebKit's own entries request the link at once,
// and are replaced in the menus of the entry's view by ones that ask the
// navigation hook first and, only when the hook lets the link go, follow it
// in the top document or download it. The view must exist.
void decide_menu_links(WindowEntry& entry);

}  // namespace platform::gtk
