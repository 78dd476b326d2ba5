/*
 * Keeps each window's last placement by label, turns it into the geometry change that restores it
 * on the current monitors, and reads and writes the whole set as one JSON object. Toolkit reports
 * pass through observe, which keeps the normal position and size of a maximized or fullscreen
 * window so that restoring it has something to return to. WindowStateStore holds the placements
 * and a leaving_ map behind one mutex. After put records a restore that will toggle maximized or
 * fullscreen, update drops reports still showing the old states until the window leaves them. save
 * snapshots under the lock and writes outside it, through a temporary file renamed over the
 * target.
 */
#include "core/window_state.h"

#include <simdjson.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <tuple>

#include "platform/json.h"
#include "platform/window.h"

namespace platform {

std::string placements_to_json(const Placements& placements) {
    std::string out = "{";
    for (const auto& [label, p] : placements) {
        // out is only "{" until the first entry is added, so every entry but the first is preceded
        // by a comma.
        if (out.size() > 1) out += ",";
        auto flag = [](bool b) { return b ? "true" : "false"; };
        out += json_quote(label) + ":{\"x\":" + std::to_string(p.x) + ",\"y\":" + std::to_string(p.y) +
               ",\"width\":" + std::to_string(p.width) + ",\"height\":" + std::to_string(p.height) +
               ",\"maximized\":" + flag(p.maximized) + ",\"visible\":" + flag(p.visible) +
               ",\"decorated\":" + flag(p.decorated) + ",\"fullscreen\":" + flag(p.fullscreen) + "}";
    }
    return out + "}";
}

// Any parse error, non-object entry, missing or mistyped field, or value out of range rejects the
// whole file and yields an empty map. A damaged file therefore restores nothing rather than part
// of it.
Placements placements_from_json(std::string_view text) {
    simdjson::dom::parser parser;
    simdjson::padded_string padded(text);
    simdjson::dom::object root;
    if (parser.parse(padded).get(root)) return {};
    Placements out;
    for (auto [label, value] : root) {
        simdjson::dom::object o;
        if (value.get(o)) return {};
        WindowPlacement p;
        std::int64_t x = 0, y = 0, w = 0, h = 0;
        bool maximized = false, visible = false, decorated = false, fullscreen = false;
        if (o["x"].get(x) || o["y"].get(y) || o["width"].get(w) || o["height"].get(h) ||
            o["maximized"].get(maximized) || o["visible"].get(visible) || o["decorated"].get(decorated) ||
            o["fullscreen"].get(fullscreen))
            return {};
        // 1 << 20 is 1048576; within these bounds the casts below to int32 and uint32 lose
        // nothing.
        constexpr std::int64_t kLimit = 1 << 20;  // no screen is a million pixels wide
        if (x < -kLimit || x > kLimit || y < -kLimit || y > kLimit || w < 0 || w > kLimit || h < 0 || h > kLimit)
            return {};
        p.x = static_cast<std::int32_t>(x);
        p.y = static_cast<std::int32_t>(y);
        p.width = static_cast<std::uint32_t>(w);
        p.height = static_cast<std::uint32_t>(h);
        p.maximized = maximized;
        p.visible = visible;
        p.decorated = decorated;
        p.fullscreen = fullscreen;
        out.emplace(std::string(label), p);
    }
    return out;
}

// The edges are computed in 64 bits so that x plus width cannot overflow. A corner counts when it
// lies inside a monitor, with the right and bottom edges excluded. For example, x=1900, width=200
// on a monitor spanning 0..1920 is true, because the top-left corner at 1900 is inside.
bool corner_on_monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                       const std::vector<MonitorInfo>& monitors) {
    const std::int64_t left = x, top = y, right = left + width, bottom = top + height;
    const std::pair<std::int64_t, std::int64_t> corners[] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
    for (const auto& m : monitors) {
        const std::int64_t ml = m.x, mt = m.y, mr = ml + m.width, mb = mt + m.height;
        for (auto [cx, cy] : corners)
            if (cx >= ml && cx < mr && cy >= mt && cy < mb) return true;
    }
    return false;
}

// This picks the monitor with the largest overlap. A tie keeps the earlier monitor, because the
// comparison is strict. When nothing overlaps, the first monitor is returned, so only an empty
// list yields nothing.
std::optional<MonitorInfo> landing_monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                           const std::vector<MonitorInfo>& monitors) {
    if (monitors.empty()) return std::nullopt;
    const std::int64_t left = x, top = y, right = left + width, bottom = top + height;
    const MonitorInfo* best = &monitors.front();
    std::int64_t best_area = 0;
    for (const auto& m : monitors) {
        const std::int64_t ml = m.x, mt = m.y, mr = ml + m.width, mb = mt + m.height;
        const std::int64_t w = std::min(right, mr) - std::max(left, ml), h = std::min(bottom, mb) - std::max(top, mt);
        if (w > 0 && h > 0 && w * h > best_area) {
            best = &m;
            best_area = w * h;
        }
    }
    return *best;
}

namespace {

// One axis of a restored size: within the work area's extent, never below
// the minimum; the start moves only when the size had to shrink.
struct Span {
    std::int64_t start;
    std::uint32_t length;
};

// A length that fits is kept with its start untouched. Otherwise the fitted length is
// max(area_length, minimum), and the start is clamped into the area. For example, length 2000 on
// area 0..1920 with minimum 800 gives length 1920, start 0. A minimum of 2500 gives length 2500,
// start 0, which runs past the right edge.
Span fit(std::int64_t start, std::uint32_t length, std::int64_t area_start, std::uint32_t area_length,
         std::uint32_t minimum) {
    if (length <= area_length) return {start, length};
    const std::uint32_t fitted = std::max(area_length, minimum);
    start = std::max(std::min(start, area_start + area_length - fitted), area_start);
    return {start, fitted};
}

}  // namespace

// The saved position is used only when its flag is set and one of its corners lies on some
// monitor. Otherwise the size is fitted around the window's current position.
GeometryChange restore_change(const WindowPlacement& saved, std::uint32_t flags,
                              const std::vector<MonitorInfo>& monitors, const RestoreTarget& window) {
    GeometryChange change;
    const bool position =
        (flags & state_flags::position) && corner_on_monitor(saved.x, saved.y, saved.width, saved.height, monitors);
    if (position) change.position = {{saved.x, saved.y}};
    if ((flags & state_flags::size) && saved.width > 0 && saved.height > 0) {
        const std::int32_t x = position ? saved.x : window.x, y = position ? saved.y : window.y;
        std::pair<std::uint32_t, std::uint32_t> size{saved.width, saved.height};
        if (auto monitor = landing_monitor(x, y, saved.width, saved.height, monitors)) {
            const ScreenArea area =
                monitor->work_area.value_or(ScreenArea{monitor->x, monitor->y, monitor->width, monitor->height});
            const Span across = fit(x, saved.width, area.x, area.width, window.min_width);
            const Span down = fit(y, saved.height, area.y, area.height, window.min_height);
            size = {across.length, down.length};
            // A fit that had to shrink the window can set a position even when the position flag
            // is off or the saved spot was off-screen.
            if (across.start != x || down.start != y)
                change.position = {{static_cast<std::int32_t>(across.start), static_cast<std::int32_t>(down.start)}};
        }
        change.size = size;
    }
    if (flags & state_flags::maximized) change.maximized = saved.maximized;
    if (flags & state_flags::fullscreen) change.fullscreen = saved.fullscreen;
    if (flags & state_flags::visible) change.visible = saved.visible;
    if (flags & state_flags::decorations) change.decorated = saved.decorated;
    return change;
}

// A record that already exists and now reports a hidden window only has visible cleared. Position
// and size change only in the normal state, or on the first record, so a maximized, minimized or
// fullscreen window keeps its normal placement.
WindowPlacement observe(const std::optional<WindowPlacement>& previous, const WindowGeometry& now) {
    WindowPlacement p = previous.value_or(WindowPlacement{});
    if (previous && !now.visible) {
        p.visible = false;
        return p;
    }
    const bool normal = !now.maximized && !now.minimized && !now.fullscreen;
    if (normal || !previous) {
        p.x = now.x;
        p.y = now.y;
        p.width = now.width;
        p.height = now.height;
    }
    // A minimized window keeps the state it will come back in.
    if (!now.minimized) {
        p.maximized = now.maximized;
        p.fullscreen = now.fullscreen;
    }
    p.visible = now.visible;
    p.decorated = now.decorated;
    return p;
}

WindowStates states_of(const WindowGeometry& window) {
    return {window.maximized, window.minimized, window.fullscreen};
}

// This returns the current states only when the change toggles maximized or fullscreen. The store
// then holds on to them until reports show the window has left them.
std::optional<WindowStates> states_left(const WindowGeometry& now, const GeometryChange& change) {
    if ((change.maximized && *change.maximized != now.maximized) ||
        (change.fullscreen && *change.fullscreen != now.fullscreen))
        return states_of(now);
    return std::nullopt;
}

// Fields the change leaves unset keep their saved values.
WindowPlacement after_change(WindowPlacement saved, const GeometryChange& change) {
    if (change.position) std::tie(saved.x, saved.y) = *change.position;
    if (change.size) std::tie(saved.width, saved.height) = *change.size;
    if (change.maximized) saved.maximized = *change.maximized;
    if (change.fullscreen) saved.fullscreen = *change.fullscreen;
    if (change.visible) saved.visible = *change.visible;
    if (change.decorated) saved.decorated = *change.decorated;
    return saved;
}

// A missing or unreadable file gives an empty set. Parsing happens before the lock is taken, and
// the result then replaces whatever was held.
void WindowStateStore::open(std::filesystem::path file) {
    std::ifstream in(file, std::ios::binary);
    Placements loaded;
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        loaded = placements_from_json(text.str());
    }
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    placements_ = std::move(loaded);
}

std::optional<WindowPlacement> WindowStateStore::get(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = placements_.find(label);
    if (it == placements_.end()) return std::nullopt;
    return it->second;
}

void WindowStateStore::update(const std::string& label, const WindowGeometry& now) {
    std::lock_guard lock(mutex_);
    auto it = placements_.find(label);
    std::optional<WindowPlacement> previous;
    if (it != placements_.end()) previous = it->second;
    // Only visible reports are checked. A report matching the recorded states is dropped. The
    // first one that differs clears the entry and is stored, while hidden reports pass through
    // without clearing it.
    if (auto left = leaving_.find(label); left != leaving_.end() && now.visible) {
        if (states_of(now) == left->second) return;
        leaving_.erase(left);
    }
    placements_[label] = observe(previous, now);
}

void WindowStateStore::put(const std::string& label, const WindowPlacement& placement,
                           std::optional<WindowStates> leaving) {
    std::lock_guard lock(mutex_);
    placements_[label] = placement;
    if (leaving)
        leaving_[label] = *leaving;
    else
        leaving_.erase(label);
}

void WindowStateStore::save() const {
    std::string text;
    std::filesystem::path file;
    {
        std::lock_guard lock(mutex_);
        // A store that was never opened has no file and saves nothing.
        if (!file_) return;
        file = *file_;
        text = placements_to_json(placements_);
    }
    std::error_code ec;
    // Errors are ignored here; a folder that cannot be made makes the open below fail, and save
    // returns quietly.
    std::filesystem::create_directories(file.parent_path(), ec);
    // Written beside and renamed over, so a crash never leaves half a file.
    auto temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << text;
        if (!out.flush()) return;
    }
    // The rename replaces the target in one step. If it fails, the error is dropped and the .tmp
    // file stays behind.
    std::filesystem::rename(temporary, file, ec);
}

}  // namespace platform
