/*
 * Answers the framework's own commands, named "plugin:<group>|<command>", which dispatch passes
 * here once the access check has admitted them. handle_framework_command splits the name at the
 * first bar and sends the window and app groups to their handlers; any other shape or group is
 * refused as not supported. Window commands first require that the calling webview is its window's
 * only webview. They then either act on the window, read a WindowInfo on the UI thread and turn
 * one field of it into JSON through a lookup table, or ask the backend for window labels, monitors
 * or the cursor. Results go through resolve as JSON text, and errors go through reject as a quoted
 * message.
 */
#include "core/framework_commands.h"

#include <charconv>
#include <functional>
#include <map>

#include "core/app_core.h"
#include "platform/json.h"
#include "platform/window.h"

namespace platform {
namespace {

std::string json_bool(bool b) { return b ? "true" : "false"; }

// Writes the shortest text that reads back as the same double. Unlike format_float in args.cpp, it
// adds no ".0", so 2.0 becomes "2" and 1.5 stays "1.5".
std::string json_number(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, end);
}

std::string size_json(std::uint32_t w, std::uint32_t h) {
    return "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}";
}

std::string position_json(std::int64_t x, std::int64_t y) {
    return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}

// An absent monitor is JSON null. Otherwise it gives an object such as
// {"name":"A","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},"scaleFactor":1}.
std::string monitor_json(const std::optional<MonitorInfo>& m) {
    if (!m) return "null";
    return "{\"name\":" + json_quote(m->name) + ",\"size\":" + size_json(m->width, m->height) +
           ",\"position\":" + position_json(m->x, m->y) + ",\"scaleFactor\":" + json_number(m->scale_factor) + "}";
}

// A success value is already JSON and is sent as it is. An error's message is sent as a quoted
// JSON string.
void answer(Invocation& call, const Result<std::string>& result) {
    if (result) {
        call.resolve(result.value());
    } else {
        call.reject(json_quote(result.error().message));
    }
}

// Used for a name without a bar, an unknown group and an unknown command within a known group.
void not_supported(Invocation& call) { call.reject(json_quote("Command " + call.name() + " is not supported by this build")); }

using WindowQuery = std::function<std::string(const WindowInfo&)>;

// With std::less<>, find can take the string_view command without building a std::string. The
// static table is built once, on the first call.
const std::map<std::string, WindowQuery, std::less<>>& window_queries() {
    static const std::map<std::string, WindowQuery, std::less<>> queries = {
        {"scale_factor", [](const WindowInfo& i) { return json_number(i.scale_factor); }},
        {"inner_position", [](const WindowInfo& i) { return position_json(i.inner_x, i.inner_y); }},
        {"outer_position", [](const WindowInfo& i) { return position_json(i.outer_x, i.outer_y); }},
        {"inner_size", [](const WindowInfo& i) { return size_json(i.inner_width, i.inner_height); }},
        {"outer_size", [](const WindowInfo& i) { return size_json(i.outer_width, i.outer_height); }},
        {"is_fullscreen", [](const WindowInfo& i) { return json_bool(i.fullscreen); }},
        {"is_minimized", [](const WindowInfo& i) { return json_bool(i.minimized); }},
        {"is_maximized", [](const WindowInfo& i) { return json_bool(i.maximized); }},
        {"is_focused", [](const WindowInfo& i) { return json_bool(i.focused); }},
        {"is_decorated", [](const WindowInfo& i) { return json_bool(i.decorated); }},
        {"is_resizable", [](const WindowInfo& i) { return json_bool(i.resizable); }},
        {"is_maximizable", [](const WindowInfo& i) { return json_bool(i.maximizable); }},
        {"is_minimizable", [](const WindowInfo& i) { return json_bool(i.minimizable); }},
        {"is_closable", [](const WindowInfo& i) { return json_bool(i.closable); }},
        {"is_visible", [](const WindowInfo& i) { return json_bool(i.visible); }},
        {"is_enabled", [](const WindowInfo& i) { return json_bool(i.enabled); }},
        {"is_always_on_top", [](const WindowInfo& i) { return json_bool(i.always_on_top); }},
        {"title", [](const WindowInfo& i) { return json_quote(i.title); }},
        {"theme", [](const WindowInfo& i) { return i.theme ? json_quote(*i.theme) : std::string("null"); }},
    };
    return queries;
}

// A window that cannot be maximized (the launch window) stays as it is.
Result<std::string> toggle_maximize_if_allowed(Backend& b, const Window& w) {
    // The info is read on the UI thread. The window is toggled only when it is both maximizable
    // and resizable, and either way a successful answer is null, so the page cannot tell whether
    // anything changed.
    auto info = on_ui_thread<Result<WindowInfo>>(b, [&b, label = w.label()] { return b.window_info(label); });
    if (!info) return info.take_error();
    if (info->maximizable && info->resizable)
        if (auto r = toggle_maximize_window(w); !r) return r.take_error();
    return std::string("null");
}

// Turns a successful void action into the JSON answer null.
Result<std::string> done(Result<void> r) {
    if (!r) return r.take_error();
    return std::string("null");
}

void handle_window_command(Invocation& call, std::string_view command) {
    AppCore& core = call.app().core();
    Backend& b = core.backend;
    // Rejects the call when the webview label differs from the window label.
    auto window = read_calling_window(call);
    if (!window) return call.reject(json_quote(window.error().message));
    const Window& w = window.value();

    if (command == "close") return answer(call, done(close_window(w)));
    if (command == "minimize") return answer(call, done(minimize_window(w)));
    if (command == "start_dragging") return answer(call, done(start_dragging_window(w)));
    // Both names share one behaviour.
    if (command == "toggle_maximize" || command == "internal_toggle_maximize")
        return answer(call, toggle_maximize_if_allowed(b, w));
    // Each query reads a whole WindowInfo and returns one field of it, for example "is_visible"
    // becomes true or false and "inner_size" becomes {"width":…,"height":…}.
    if (auto q = window_queries().find(command); q != window_queries().end()) {
        auto info = on_ui_thread<Result<WindowInfo>>(b, [&b, label = w.label()] { return b.window_info(label); });
        if (!info) return call.reject(json_quote(info.error().message));
        return call.resolve(q->second(info.value()));
    }
    if (command == "get_all_windows") {
        auto labels = on_ui_thread<Result<std::vector<std::string>>>(
            b, [&b]() -> Result<std::vector<std::string>> { return b.window_labels(); });
        if (!labels) return call.reject(json_quote(labels.error().message));
        return call.resolve(json_array(labels.value(), json_quote));
    }
    // A window with no known monitor answers null.
    if (command == "current_monitor") return call.resolve(monitor_json(b.monitor_of(w.label())));
    if (command == "primary_monitor") {
        auto all = b.monitors();
        // The first monitor the backend lists counts as primary, and an empty list answers null.
        return call.resolve(monitor_json(all.empty() ? std::nullopt : std::optional<MonitorInfo>(all.front())));
    }
    if (command == "available_monitors") {
        return call.resolve(json_array(b.monitors(), [](const MonitorInfo& m) { return monitor_json(m); }));
    }
    if (command == "cursor_position") {
        auto p = b.cursor_position();
        // A missing cursor position is rejected rather than answered with null.
        if (!p) return call.reject(json_quote("the cursor position is not available"));
        // The coordinates are written as doubles through json_number, so 12.0 appears as 12.
        return call.resolve("{\"x\":" + json_number(p->first) + ",\"y\":" + json_number(p->second) + "}");
    }
    not_supported(call);
}

void handle_app_command(Invocation& call, std::string_view command) {
    const App& app = call.app();
    if (command == "version") return call.resolve(json_quote(format_version(app.package().version)));
    if (command == "name") return call.resolve(json_quote(app.package().name));
    if (command == "identifier") return call.resolve(json_quote(app.config().identifier));
    // Always true, whatever the backend.
    if (command == "supports_multiple_windows") return call.resolve("true");
    not_supported(call);
}

}  // namespace

void handle_framework_command(Invocation& call) {
    std::string_view name = call.name();
    // dispatch calls this only for names that start with "plugin:", so the prefix is always there
    // to remove.
    name.remove_prefix(std::string_view("plugin:").size());
    // The split is at the first bar: "plugin:window|close" gives group "window" and command
    // "close". A command that contains another bar matches nothing and is refused.
    auto bar = name.find('|');
    if (bar == std::string_view::npos) return not_supported(call);
    std::string_view group = name.substr(0, bar);
    std::string_view command = name.substr(bar + 1);
    if (group == "window") return handle_window_command(call, command);
    if (group == "app") return handle_app_command(call, command);
    not_supported(call);
}

}  // namespace platform
