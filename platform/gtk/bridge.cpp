/*
 * Carries calls from a page to the native side and their answers back. The transport script, in
 * the page's world, posts each call to its own window under a tag and an id, and waits for the
 * matching reply. The relay script, injected into the bridge world of the top frame, hands each
 * call to the WebKit message handler and posts the answer back to the sender. `on_message` decodes
 * the call and passes it to the sink's `command_call`, whose callback settles a shared
 * `PendingReply` on the UI thread. `connect_bridge` must run for a window's content manager before
 * any page in it can call.
 */
#include "gtk/bridge.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "gtk/gtk_backend.h"

namespace platform::gtk {
namespace {

// Ids count up from 1, and each id's resolver waits in `pending`. The reply listener, in the
// capture phase, takes only tagged replies from the window itself with a known id and hides them
// from later listeners. `ok` is true only for a literal true. The promise never rejects: a call
// that gets no reply stays pending.
constexpr std::string_view kTransport = R"JS((function () {
  const TAG = "__tovel_bridge__";
  const pending = new Map();
  let next = 1;
  window.addEventListener("message", function (e) {
    const d = e.data;
    if (e.source !== window || d === null || typeof d !== "object" || d[TAG] !== "reply") return;
    const settle = pending.get(d.id);
    if (!settle) return;
    pending.delete(d.id);
    e.stopImmediatePropagation();
    settle({ ok: d.ok === true, json: String(d.json) });
  }, true);
  return function (call) {
    return new Promise(function (resolve) {
      const id = next++;
      pending.set(id, resolve);
      window.postMessage({ [TAG]: "call", id: id, cmd: call.cmd, json: call.json, bytes: call.bytes, raw: call.raw }, "*");
    });
  };
})())JS";

// A call from a child frame is still relayed, but with a null `url`, and its propagation is not
// stopped. The handler's text starts with "1" or "0" for success, followed by the JSON. A rejected
// handler promise becomes a failed answer carrying the error message as a JSON string.
constexpr std::string_view kRelay = R"JS((function () {
  "use strict";
  const TAG = "__tovel_bridge__";
  const handler = window.webkit.messageHandlers.tovel;
  window.addEventListener("message", function (e) {
    const d = e.data;
    if (d === null || typeof d !== "object" || d[TAG] !== "call" || !e.source) return;
    const source = e.source;
    const fromTop = source === window;
    if (fromTop) e.stopImmediatePropagation();
    // The native side gets each string as UTF-8, which has no form for a
    // lone surrogate: WebKit's conversion would end the text there. Each
    // one becomes U+FFFD, as in every UTF-8 encoder of the Encoding
    // standard, so that the native side still reads all of the text.
    const whole = function (v) { return typeof v === "string" ? v.toWellFormed() : v; };
    const message = {
      cmd: String(d.cmd).toWellFormed(),
      json: typeof d.json === "string" ? d.json.toWellFormed() : "null",
      bytes: Array.isArray(d.bytes) ? d.bytes.map(function (p) { return Array.isArray(p) ? p.map(whole) : p; }) : [],
      raw: typeof d.raw === "string" ? d.raw.toWellFormed() : null,
      url: fromTop ? document.URL : null,
    };
    const answer = function (ok, json) {
      source.postMessage({ [TAG]: "reply", id: d.id, ok: ok, json: json }, "*");
    };
    handler.postMessage(message).then(function (text) {
      answer(text.charAt(0) === "1", text.slice(1));
    }, function (error) {
      answer(false, JSON.stringify(String(error && error.message ? error.message : error)));
    });
  }, true);
})();)JS";

// All of a string's UTF-8 bytes: as a C string it would end at a NUL.
std::optional<std::string> text_of(JSCValue* value) {
    // A missing or non-string value gives nothing; a string with no bytes gives an empty string.
    if (!value || !jsc_value_is_string(value)) return std::nullopt;
    GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    return data ? std::string(data, size) : std::string();
}

// Base64 as the page API writes it (btoa: padded, no blanks), decoded in
// full. Any other text is no byte argument at all.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Built at compile time: each of the 64 alphabet characters maps to its index, and every other
    // byte, '=' included, maps to -1.
    static constexpr auto kValue = [] {
        std::array<std::int8_t, 256> value{};
        value.fill(-1);
        constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        return value;
    }();
    // An empty text passes this check and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two trailing '=' count as padding; any earlier '=' stays among the digits and fails
    // the table lookup.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    const std::size_t digits = text.size() - padding;
    for (std::size_t i = 0; i < digits; ++i) {
        const std::int8_t v = kValue[static_cast<unsigned char>(text[i])];
        if (v < 0) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    // Two padding signs leave 12 bits, which make one byte; one sign leaves 18 bits, which make
    // two. For example, "TWE=" gives 19, 22 and 4, so group = 79236; then 79236 >> 10 = 77 ('M')
    // and the low byte of 79236 >> 2 = 97 ('a'), which decodes to "Ma".
    if (padding == 2) {
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (padding == 1) {
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return out;
}

// [[key, base64], …] as the page API sends top-level byte arrays.
bool read_byte_arrays(JSCValue* list, std::map<std::string, std::vector<std::uint8_t>>& out) {
    // One bad entry fails the whole list, and so the call; a repeated key keeps the bytes of its
    // last pair.
    if (!list || !jsc_value_is_array(list)) return false;
    GObjectPtr<JSCValue> length_value(jsc_value_object_get_property(list, "length"));
    const gint32 length = jsc_value_to_int32(length_value.get());
    for (gint32 i = 0; i < length; ++i) {
        GObjectPtr<JSCValue> pair(jsc_value_object_get_property_at_index(list, static_cast<guint>(i)));
        if (!pair || !jsc_value_is_array(pair.get())) return false;
        GObjectPtr<JSCValue> key(jsc_value_object_get_property_at_index(pair.get(), 0));
        GObjectPtr<JSCValue> data(jsc_value_object_get_property_at_index(pair.get(), 1));
        auto k = text_of(key.get());
        auto d = text_of(data.get());
        if (!k || !d) return false;
        auto bytes = from_base64(*d);
        if (!bytes) return false;
        out[std::move(*k)] = std::move(*bytes);
    }
    return true;
}

// Settles one page call exactly once, on the UI thread. A reply dropped
// without an answer still settles the page's promise.
class PendingReply {
public:
    // Takes its own references to the reply and the context, which are released once the answer is
    // delivered or dropped.
    PendingReply(GtkBackend& backend, WebKitScriptMessageReply* reply, JSCContext* context)
        : backend_(backend), reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // Runs only when no answer was given. Off the UI thread, the failure is posted there. If the
    // loop cannot take it, the references are released and the page's promise is left unsettled.
    ~PendingReply() {
        if (!reply_) return;
        auto* reply = reply_;
        auto* context = context_.release();
        auto answer = [reply, context] {
            settle(reply, context, false, "\"the call was dropped without an answer\"");
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (!backend_.is_ui_thread() && backend_.post_to_ui(answer)) return;
        if (backend_.is_ui_thread()) {
            answer();
        } else {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
    }

    // The exchange makes every call after the first do nothing. Off the UI thread, the answer is
    // posted; if the loop is gone, the references are released and nothing is delivered.
    void answer(bool ok, std::string json) {
        auto* reply = std::exchange(reply_, nullptr);
        if (!reply) return;
        auto* context = context_.release();
        auto deliver = [reply, context, ok, json = std::move(json)] {
            settle(reply, context, ok, json);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (backend_.is_ui_thread()) return deliver();
        if (!backend_.post_to_ui(deliver)) {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        }
    }

private:
    // The answer goes back with its length. WebKit reads it as UTF-8 and
    // makes the empty string of anything else, so a text that is not is
    // mended first.
    static void settle(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const std::string& json) {
        // For example, success with "{}" sends "1{}", which the relay splits back at its first
        // character.
        std::string text = (ok ? "1" : "0") + json;
        if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
            GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
            text = valid.get();
        }
        GBytesPtr bytes(g_bytes_new(text.data(), text.size()));
        GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context, bytes.get()));
        webkit_script_message_reply_return_value(reply, value.get());
    }

    GtkBackend& backend_;
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
};

// `data` is the window entry given in `connect_bridge`. The callback holds `pending` in a shared
// pointer: if the sink drops it unanswered, the destructor answers with a failure. Every path
// returns TRUE, which tells WebKit that the reply will be used.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* target = static_cast<WindowEntry*>(data);
    GtkBackend& backend = *target->backend;
    auto pending = std::make_shared<PendingReply>(backend, reply, jsc_value_get_context(value));
    // A value that is not an object, or has no string `cmd`, is refused.
    auto cmd = jsc_value_is_object(value) ? string_property(value, "cmd") : std::nullopt;
    if (!cmd) {
        pending->answer(false, "\"a call without a command name\"");
        return TRUE;
    }
    CommandPayload payload;
    // A string `raw` makes the whole payload bytes, with `json` set to "null". Otherwise `json`
    // defaults to "null", and `bytes` must be a well-formed list of pairs.
    if (auto raw = string_property(value, "raw")) {
        auto bytes = from_base64(*raw);
        if (!bytes) {
            pending->answer(false, "\"a call with malformed byte arguments\"");
            return TRUE;
        }
        payload.is_bytes = true;
        payload.json = "null";
        payload.bytes = std::move(*bytes);
    } else {
        auto json = string_property(value, "json");
        payload.json = json ? std::move(*json) : "null";
        GObjectPtr<JSCValue> bytes(jsc_value_object_get_property(value, "bytes"));
        if (!read_byte_arrays(bytes.get(), payload.byte_arrays)) {
            pending->answer(false, "\"a call with malformed byte arguments\"");
            return TRUE;
        }
    }
    // No URL: the relay could not vouch for the sender (a child frame).
    auto url = string_property(value, "url");
    // Checked after decoding, so a malformed call is refused for its form even before the sink
    // exists.
    if (!backend.sink()) {
        pending->answer(false, "\"the application is not running\"");
        return TRUE;
    }
    // A missing URL reaches the sink as an empty string.
    backend.sink()->command_call(target->label, url ? *url : std::string(), std::move(*cmd), std::move(payload),
                                 [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); });
    return TRUE;
}

}  // namespace

// Gives nothing when the property is absent or not a string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
    return text_of(v.get());
}

// Each script is copied into a static string once, on first use.
const std::string& bridge_transport_script() {
    static const std::string script(kTransport);
    return script;
}

const std::string& bridge_relay_script() {
    static const std::string script(kRelay);
    return script;
}

// Registers the handler in the bridge world only, so the relay's world can post to it while the
// page's own world gets no such handler. The signal is detailed by the handler's name, and `entry`
// must outlive the connection.
void connect_bridge(WindowEntry& entry) {
    WebKitUserContentManager* manager = entry.content.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
    std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
    // Disconnected by the entry when its window goes.
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &entry);
    add_bridge_world_script(manager, bridge_relay_script());
}

// Injected into the top frame at document start, so the relay listens before any page script can
// post.
void add_bridge_world_script(WebKitUserContentManager* manager, const std::string& source) {
    UserScriptPtr script(webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                          nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

// The page-world half of the bridge, which the page API wraps.
std::string GtkBackend::page_api_transport() { return bridge_transport_script(); }

}  // namespace platform::gtk
