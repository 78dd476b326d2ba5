#include "gtk/top_navigation.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "gtk/bridge.h"
#include "gtk/gtk_backend.h"

namespace platform::gtk {
namespace {

// Listens first (capture phase on the window, added before any script of
// the page runs) and decides late: the expectation is sent at once, and
// taken back after the event when the page has cancelled it. Only what
// navigates this document's own frame is reported: a target that names
// another frame or a new window, a fragment of this document and a
// javascript: URL are not navigations of the top document.
constexpr std::string_view kWatch = R"JS((function () {
  "use strict";
  const channel = window.webkit.messageHandlers.tovel_navigation;
  let next = 1;
  // HTML's rules for choosing a navigable: these names stay in this one.
  function staysHere(target) {
    if (/[\t\n\r]/.test(target) && target.includes("<")) return false;
    const name = target.toLowerCase();
    return name === "" || name === "_self" || name === "_top" || name === "_parent";
  }
  function targetOf(element, submitter) {
    if (submitter && submitter.hasAttribute("formtarget")) return submitter.getAttribute("formtarget");
    if (element.hasAttribute("target")) return element.getAttribute("target");
    const base = document.querySelector("base[target]");
    return base ? base.getAttribute("target") : "";
  }
  function withoutFragment(url) {
    const hash = url.indexOf("#");
    return hash < 0 ? url : url.slice(0, hash);
  }
  function expect(kind, url, event) {
    if (/^javascript:/i.test(url)) return;
    const id = next++;
    channel.postMessage({ id: id, kind: kind, url: url });
    setTimeout(function () {
      if (event.defaultPrevented) channel.postMessage({ id: id, withdrawn: true });
    }, 0);
  }
  function linkOf(event) {
    for (const node of event.composedPath())
      if (node instanceof Element && node.matches("a[href], area[href]")) return node;
    return null;
  }
  function hrefOf(link) {
    if (typeof link.href === "string") return link.href;
    // An SVG link's href is an animated string.
    try {
      return new URL(link.href.baseVal, link.baseURI).href;
    } catch (e) {
      return null;
    }
  }
  // A click is also what Enter on a focused link gives; WebKit follows a
  // link in place on a middle click and with any modifier.
  function onActivation(event) {
    if (event.type === "auxclick" && event.button !== 1) return;
    const link = linkOf(event);
    if (!link || !staysHere(targetOf(link, null))) return;
    const url = hrefOf(link);
    if (!url || (url.includes("#") && withoutFragment(url) === withoutFragment(document.URL))) return;
    expect("link", url, event);
  }
  window.addEventListener("click", onActivation, true);
  window.addEventListener("auxclick", onActivation, true);
  // Fired by a submit button, implicit submission and requestSubmit; the
  // submitter's own action, method and target win over the form's.
  window.addEventListener("submit", function (event) {
    const form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    const submitter = event.submitter;
    const own = function (name) { return submitter && submitter.hasAttribute(name); };
    if ((own("formmethod") ? submitter.formMethod : form.method) === "dialog") return;
    if (!staysHere(targetOf(form, submitter))) return;
    expect("form", own("formaction") ? submitter.formAction : form.action, event);
  }, true);
})();)JS";

std::string_view without_query_or_fragment(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

void on_watch_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(message)) return;
    GObjectPtr<JSCValue> id_value(jsc_value_object_get_property(message, "id"));
    if (!id_value || !jsc_value_is_number(id_value.get())) return;
    const double id = jsc_value_to_double(id_value.get());
    if (!std::isfinite(id) || id < 1) return;
    const auto number = static_cast<std::uint64_t>(id);
    GObjectPtr<JSCValue> withdrawn(jsc_value_object_get_property(message, "withdrawn"));
    if (withdrawn && jsc_value_is_boolean(withdrawn.get()) && jsc_value_to_boolean(withdrawn.get())) {
        if (entry.expected_navigation && entry.expected_navigation->id == number) entry.expected_navigation.reset();
        return;
    }
    auto kind = string_property(message, "kind");
    auto url = string_property(message, "url");
    if (!kind || !url) return;
    if (*kind != "link" && *kind != "form") return;
    entry.expected_navigation = ExpectedNavigation{number, *kind == "form", std::move(*url)};
}

// Where the menu's entry leads once chosen: the window by its label, since
// a menu may outlive its window's entry.
struct MenuLink {
    GtkBackend* backend;
    std::string label;
};

// The window's view for a menu entry's link, once the navigation hook has
// let the link go: refused, the hook has handed it elsewhere and nothing is
// requested.
WebKitWebView* allowed_view(const MenuLink& link, GVariant* parameter, std::string& uri) {
    WindowEntry* e = link.backend->entry(link.label);
    if (!e || !e->view || !parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return nullptr;
    gsize length = 0;
    const char* text = g_variant_get_string(parameter, &length);
    uri.assign(text, length);
    if (BackendSink* sink = link.backend->sink(); sink && !sink->navigation_requested(e->label, uri)) return nullptr;
    return e->view;
}

// Allowed, the load is asked again at its response, which gives the same
// answer.
void on_open_link(GSimpleAction*, GVariant* parameter, gpointer data) {
    std::string uri;
    if (WebKitWebView* view = allowed_view(*static_cast<const MenuLink*>(data), parameter, uri))
        webkit_web_view_load_uri(view, uri.c_str());
}

// Allowed, the download goes where every download goes (downloads.h).
void on_download_link(GSimpleAction*, GVariant* parameter, gpointer data) {
    std::string uri;
    if (WebKitWebView* view = allowed_view(*static_cast<const MenuLink*>(data), parameter, uri))
        g_object_unref(webkit_web_view_download_uri(view, uri.c_str()));
}

// The entries of a link's menu that reach the link itself, each with what
// its own entry does instead, and the label used when WebKit's gives none.
struct OwnEntry {
    WebKitContextMenuAction stock;
    const char* name;
    GCallback activate;
    const char* fallback_label;
};
const OwnEntry kOwnEntries[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "open-link", G_CALLBACK(on_open_link), "Open _Link"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "download-link", G_CALLBACK(on_download_link),
     "_Download Linked File"},
};

// WebKit's own "Open Link" loads the link at once and its "Download Linked
// File" requests it at once, wherever it leads: each is replaced by an
// entry that asks the navigation hook first, as a click on the link does.
// The entries keep their places and their labels (WebKit's, in the user's
// language); the new-window entry is left alone, as the new-window hook
// decides it.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data) {
    auto& entry = *static_cast<WindowEntry*>(data);
    if (!webkit_hit_test_result_context_is_link(hit)) return FALSE;
    const char* uri = webkit_hit_test_result_get_link_uri(hit);
    if (!uri) return FALSE;
    for (const OwnEntry& own_entry : kOwnEntries) {
        guint position = 0;
        for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next, ++position) {
            auto* stock = WEBKIT_CONTEXT_MENU_ITEM(node->data);
            if (webkit_context_menu_item_get_stock_action(stock) != own_entry.stock) continue;
            // Only the older accessor gives the entry's label.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            GtkAction* stock_action = webkit_context_menu_item_get_action(stock);
            const char* stock_label = stock_action ? gtk_action_get_label(stock_action) : nullptr;
            G_GNUC_END_IGNORE_DEPRECATIONS
            const std::string label = stock_label ? stock_label : own_entry.fallback_label;
            GObjectPtr<GSimpleAction> action(g_simple_action_new(own_entry.name, G_VARIANT_TYPE_STRING));
            g_signal_connect_data(
                action.get(), "activate", own_entry.activate, new MenuLink{entry.backend, entry.label},
                [](gpointer link, GClosure*) { delete static_cast<MenuLink*>(link); }, GConnectFlags(0));
            WebKitContextMenuItem* own = webkit_context_menu_item_new_from_gaction(
                G_ACTION(action.get()), label.c_str(), g_variant_new_string(uri));
            webkit_context_menu_remove(menu, stock);
            webkit_context_menu_insert(menu, own, static_cast<gint>(position));
            break;
        }
    }
    return FALSE;
}

}  // namespace

const std::string& top_navigation_watch_script() {
    static const std::string script(kWatch);
    return script;
}

void watch_top_navigations(WindowEntry& entry) {
    WebKitUserContentManager* manager = entry.content.get();
    webkit_user_content_manager_register_script_message_handler_in_world(manager, kNavigationWatchHandler,
                                                                         kBridgeWorld);
    std::string signal = std::string("script-message-received::") + kNavigationWatchHandler;
    // Disconnected by the entry when its window goes.
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_watch_message), &entry);
    add_bridge_world_script(manager, top_navigation_watch_script());
}

// A link's navigation asks for exactly the URL the link resolved to; a
// form's replaces the query of its action with the form's data (GET) or
// keeps the action (POST).
bool is_expected_top_navigation(WindowEntry& entry, WebKitNavigationAction* action) {
    if (!entry.expected_navigation) return false;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri) return false;
    const ExpectedNavigation& expected = *entry.expected_navigation;
    const auto type = webkit_navigation_action_get_navigation_type(action);
    const bool matches = expected.form ? type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED &&
                                             without_query_or_fragment(uri) == without_query_or_fragment(expected.url)
                                       : type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && expected.url == uri;
    if (matches) entry.expected_navigation.reset();
    return matches;
}

void decide_menu_links(WindowEntry& entry) {
    // Disconnected by the entry when its window goes.
    g_signal_connect(entry.view, "context-menu", G_CALLBACK(on_context_menu), &entry);
}

}  // namespace platform::gtk
