#include "gtk/bridge.h"

#include <memory>

#include "gtk/gtk_backend.h"

namespace platform::gtk {
namespace {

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
    const message = {
      cmd: String(d.cmd),
      json: typeof d.json === "string" ? d.json : "null",
      bytes: Array.isArray(d.bytes) ? d.bytes : [],
      raw: typeof d.raw === "string" ? d.raw : null,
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

std::vector<std::uint8_t> from_base64(const char* text) {
    gsize length = 0;
    guchar* raw = g_base64_decode(text, &length);
    std::unique_ptr<guchar, GFree> owner(raw);
    return std::vector<std::uint8_t>(raw, raw + length);
}

// [[key, base64], …] as the page API sends top-level byte arrays.
bool read_byte_arrays(JSCValue* list, std::map<std::string, std::vector<std::uint8_t>>& out) {
    if (!list || !jsc_value_is_array(list)) return false;
    GObjectPtr<JSCValue> length_value(jsc_value_object_get_property(list, "length"));
    const gint32 length = jsc_value_to_int32(length_value.get());
    for (gint32 i = 0; i < length; ++i) {
        GObjectPtr<JSCValue> pair(jsc_value_object_get_property_at_index(list, static_cast<guint>(i)));
        if (!pair || !jsc_value_is_array(pair.get())) return false;
        GObjectPtr<JSCValue> key(jsc_value_object_get_property_at_index(pair.get(), 0));
        GObjectPtr<JSCValue> data(jsc_value_object_get_property_at_index(pair.get(), 1));
        if (!key || !data || !jsc_value_is_string(key.get()) || !jsc_value_is_string(data.get())) return false;
        GCharPtr k(jsc_value_to_string(key.get()));
        GCharPtr d(jsc_value_to_string(data.get()));
        out[k.get()] = from_base64(d.get());
    }
    return true;
}

// Settles one page call exactly once, on the UI thread. A reply dropped
// without an answer still settles the page's promise.
class PendingReply {
public:
    PendingReply(GtkBackend& backend, WebKitScriptMessageReply* reply, JSCContext* context)
        : backend_(backend), reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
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
    static void settle(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, const std::string& json) {
        std::string text = (ok ? "1" : "0") + json;
        GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
    }

    GtkBackend& backend_;
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* target = static_cast<WindowEntry*>(data);
    GtkBackend& backend = *target->backend;
    auto pending = std::make_shared<PendingReply>(backend, reply, jsc_value_get_context(value));
    GCharPtr cmd = jsc_value_is_object(value) ? string_property(value, "cmd") : nullptr;
    if (!cmd) {
        pending->answer(false, "\"a call without a command name\"");
        return TRUE;
    }
    CommandPayload payload;
    if (GCharPtr raw = string_property(value, "raw")) {
        payload.is_bytes = true;
        payload.json = "null";
        payload.bytes = from_base64(raw.get());
    } else {
        GCharPtr json = string_property(value, "json");
        payload.json = json ? json.get() : "null";
        GObjectPtr<JSCValue> bytes(jsc_value_object_get_property(value, "bytes"));
        if (!read_byte_arrays(bytes.get(), payload.byte_arrays)) {
            pending->answer(false, "\"a call with malformed byte arguments\"");
            return TRUE;
        }
    }
    // No URL: the relay could not vouch for the sender (a child frame).
    GCharPtr url = string_property(value, "url");
    if (!backend.sink()) {
        pending->answer(false, "\"the application is not running\"");
        return TRUE;
    }
    backend.sink()->command_call(target->label, url ? url.get() : "", cmd.get(), std::move(payload),
                                 [pending](bool ok, std::string json) { pending->answer(ok, std::move(json)); });
    return TRUE;
}

}  // namespace

GCharPtr string_property(JSCValue* object, const char* name) {
    GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
    if (!v || !jsc_value_is_string(v.get())) return nullptr;
    return GCharPtr(jsc_value_to_string(v.get()));
}

const std::string& bridge_transport_script() {
    static const std::string script(kTransport);
    return script;
}

const std::string& bridge_relay_script() {
    static const std::string script(kRelay);
    return script;
}

void connect_bridge(WindowEntry& entry) {
    WebKitUserContentManager* manager = entry.content.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, kBridgeWorld);
    std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
    // Disconnected by the entry when its window goes.
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &entry);
    add_bridge_world_script(manager, bridge_relay_script());
}

void add_bridge_world_script(WebKitUserContentManager* manager, const std::string& source) {
    UserScriptPtr script(webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
                                                          nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

std::string GtkBackend::page_api_transport() { return bridge_transport_script(); }

}  // namespace platform::gtk
