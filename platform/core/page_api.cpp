#include "core/page_api.h"

namespace platform {
namespace {

// Arguments go to the native side as JSON text, except top-level arrays of
// integers 0..255 (pictures of up to 2,000,000 bytes), which travel as base64
// beside it: the JSON text of such an array costs several times as long to
// cross. The replacer sees every value after toJSON, exactly as the JSON
// text would carry it, so the native side reads the same arguments either
// way; an array with anything else in it stays in the text, where the
// argument reader refuses it.
constexpr std::string_view kCoreApi = R"JS((function () {
  "use strict";
  if (window.__TOVEL__) return;
  const send = __TRANSPORT__;
  const CHUNK = 0x8000;
  function isByteArray(v) {
    if (!Array.isArray(v)) return false;
    for (let i = 0; i < v.length; i++) {
      const n = v[i];
      if (typeof n !== "number" || !Number.isInteger(n) || n < 0 || n > 255) return false;
    }
    return true;
  }
  function base64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += CHUNK)
      text += String.fromCharCode.apply(null, bytes.slice(i, i + CHUNK));
    return btoa(text);
  }
  function encode(args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
                                               : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return { json: "{}", bytes: [], raw: base64(view) };
    }
    const bytes = [];
    let root, first = true;
    const json = JSON.stringify(args === undefined ? {} : args, function (key, value) {
      if (first) { first = false; root = value; return value; }
      if (this === root && root !== null && typeof root === "object" && !Array.isArray(root) && isByteArray(value)) {
        bytes.push([key, base64(value)]);
        return undefined;
      }
      return value;
    });
    return { json: json === undefined ? "null" : json, bytes: bytes, raw: null };
  }
  function invoke(cmd, args) {
    let call;
    try {
      call = encode(args);
    } catch (e) {
      return Promise.reject(e);
    }
    call.cmd = String(cmd);
    return send(call).then(function (answer) {
      const value = JSON.parse(answer.json);
      if (answer.ok) return value;
      throw value;
    });
  }
  const win = Object.freeze({
    minimize: function () { return invoke("plugin:window|minimize", {}); },
    toggleMaximize: function () { return invoke("plugin:window|toggle_maximize", {}); },
    close: function () { return invoke("plugin:window|close", {}); },
    isMaximized: function () { return invoke("plugin:window|is_maximized", {}); },
    startDragging: function () { return invoke("plugin:window|start_dragging", {}); },
  });
  Object.defineProperty(window, "__TOVEL__", {
    value: Object.freeze({ invoke: invoke, window: win }),
    writable: false, configurable: false, enumerable: false,
  });
  // A left press on the element that carries the attribute (not on a child,
  // so its buttons and links keep working) moves the window once the
  // pointer moves with the button held; starting the move on the press
  // itself would hand the pointer to the window manager and swallow the
  // second press of a double click, which toggles maximize.
  let armed = false;
  function onRegion(e) {
    const t = e.target;
    return t instanceof Element && t.hasAttribute("data-drag-region");
  }
  window.addEventListener("mousedown", function (e) {
    armed = false;
    if (e.button !== 0 || !onRegion(e)) return;
    if (e.detail === 2) {
      invoke("plugin:window|internal_toggle_maximize", {}).catch(function () {});
    } else if (e.detail === 1) {
      armed = true;
    }
  }, true);
  window.addEventListener("mousemove", function (e) {
    if (!armed) return;
    armed = false;
    if ((e.buttons & 1) === 1) win.startDragging().catch(function () {});
  }, true);
  window.addEventListener("mouseup", function () { armed = false; }, true);
})();
)JS";

}  // namespace

std::string page_api_script(std::string_view transport, const std::vector<PageScript>& component_scripts) {
    if (transport.empty()) return {};
    std::string script(kCoreApi);
    constexpr std::string_view slot = "__TRANSPORT__";
    script.replace(script.find(slot), slot.size(), transport);
    for (const auto& s : component_scripts)
        if (!s.source.empty()) script += "\n" + s.source;
    return script;
}

}  // namespace platform
