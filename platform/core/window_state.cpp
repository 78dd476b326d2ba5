#include "core/window_state.h"

#include <simdjson.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/json.h"
#include "platform/window.h"

namespace platform {

std::string placements_to_json(const Placements& placements) {
    std::string out = "{";
    for (const auto& [label, p] : placements) {
        if (out.size() > 1) out += ",";
        auto flag = [](bool b) { return b ? "true" : "false"; };
        out += json_quote(label) + ":{\"x\":" + std::to_string(p.x) + ",\"y\":" + std::to_string(p.y) +
               ",\"width\":" + std::to_string(p.width) + ",\"height\":" + std::to_string(p.height) +
               ",\"maximized\":" + flag(p.maximized) + ",\"visible\":" + flag(p.visible) +
               ",\"decorated\":" + flag(p.decorated) + ",\"fullscreen\":" + flag(p.fullscreen) + "}";
    }
    return out + "}";
}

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

GeometryChange restore_change(const WindowPlacement& saved, std::uint32_t flags,
                              const std::vector<MonitorInfo>& monitors) {
    GeometryChange change;
    if ((flags & state_flags::size) && saved.width > 0 && saved.height > 0) change.size = {{saved.width, saved.height}};
    if ((flags & state_flags::position) && corner_on_monitor(saved.x, saved.y, saved.width, saved.height, monitors))
        change.position = {{saved.x, saved.y}};
    if (flags & state_flags::maximized) change.maximized = saved.maximized;
    if (flags & state_flags::fullscreen) change.fullscreen = saved.fullscreen;
    if (flags & state_flags::visible) change.visible = saved.visible;
    if (flags & state_flags::decorations) change.decorated = saved.decorated;
    return change;
}

WindowPlacement observe(const std::optional<WindowPlacement>& previous, const WindowGeometry& now) {
    WindowPlacement p = previous.value_or(WindowPlacement{});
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
    placements_[label] = observe(previous, now);
}

void WindowStateStore::save() const {
    std::string text;
    std::filesystem::path file;
    {
        std::lock_guard lock(mutex_);
        if (!file_) return;
        file = *file_;
        text = placements_to_json(placements_);
    }
    std::error_code ec;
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
    std::filesystem::rename(temporary, file, ec);
}

}  // namespace platform
