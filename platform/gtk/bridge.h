// The message bridge between pages and the native side. A page's call goes
// from the page API (main world of the top document) by window.postMessage
// to a relay in an isolated script world of the top frame, the only world
// in which the native message handler is registered. The relay accepts a
// call only from the top window itself and stamps the URL of the document
// it runs in; a call that another window (a child frame) posts to it goes
// on without a URL, so the access check refuses it. Neither WebKit signal
// tells which frame sent a message, and the view's URL already shows the
// next page while the old one can still send: both are why the URL comes
// from the relay.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "gtk/gobject_ptr.h"
#include "platform/backend.h"

namespace platform::gtk {

inline constexpr const char* kBridgeWorld = "tovel-bridge";
inline constexpr const char* kBridgeHandler = "tovel";

// The page API's transport (main world) and the relay (isolated world).
const std::string& bridge_transport_script();
const std::string& bridge_relay_script();

// A string property of a message from a page, all of its UTF-8 bytes (a
// NUL included), or nothing.
std::optional<std::string> string_property(JSCValue* object, const char* name);

struct WindowEntry;

// Registers the handler and the relay in the entry's content manager; calls
// are delivered as from the entry's window.
void connect_bridge(WindowEntry& entry);

// A script of the bridge's isolated world, in the top frame only, at the
// start of each document.
void add_bridge_world_script(WebKitUserContentManager* manager, const std::string& source);

}  // namespace platform::gtk
