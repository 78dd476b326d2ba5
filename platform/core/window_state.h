// The window-placement store: the last placement of each tracked window,
// kept in a JSON file of the configuration folder and applied on request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backend.h"

namespace platform {

struct WindowPlacement {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool maximized = false, visible = true, decorated = true, fullscreen = false;
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

using Placements = std::map<std::string, WindowPlacement>;

// The file's text; a file that cannot be read as placements gives none.
std::string placements_to_json(const Placements& placements);
Placements placements_from_json(std::string_view text);

// True when one of the four corners of the rectangle lies on a monitor.
bool corner_on_monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                       const std::vector<MonitorInfo>& monitors);

// The monitor a rectangle lands on: the one it covers most, else the first.
std::optional<MonitorInfo> landing_monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                           const std::vector<MonitorInfo>& monitors);

// The window a placement is restored to.
struct RestoreTarget {
    // Where it is now, and stays when the saved position is not applied.
    std::int32_t x = 0, y = 0;
    // Its minimum content size.
    std::uint32_t min_width = 0, min_height = 0;
};

// The change that restores `saved` under the placement flags. A restored
// size fits the work area of the monitor the window lands on (never below
// the window's minimum size), as a damaged or foreign file must not give a
// window whose edges are out of reach; where that shrinks it, the window is
// moved along that axis as far as needed to lie on the work area.
GeometryChange restore_change(const WindowPlacement& saved, std::uint32_t flags,
                              const std::vector<MonitorInfo>& monitors, const RestoreTarget& window = {});

// The placement after the window was seen at `now`: while it is maximized,
// minimized or fullscreen, its normal position and size stay the last ones
// seen otherwise. A hidden window stays as it was when it was hidden: the
// toolkit still tells of states and sizes that the window manager takes
// away from a window it no longer shows.
WindowPlacement observe(const std::optional<WindowPlacement>& previous, const WindowGeometry& now);

// The states a window manager keeps of a window besides its placement.
struct WindowStates {
    bool maximized = false, minimized = false, fullscreen = false;
    friend bool operator==(const WindowStates&, const WindowStates&) = default;
};
WindowStates states_of(const WindowGeometry& window);

// The states the window at `now` leaves when `change` asks the window
// manager for other ones; none when it asks for none.
std::optional<WindowStates> states_left(const WindowGeometry& now, const GeometryChange& change);

// The placement once `change` is applied to a window placed at `saved`.
WindowPlacement after_change(WindowPlacement saved, const GeometryChange& change);

class WindowStateStore {
public:
    // Reads the file once; an unreadable or missing file holds nothing.
    void open(std::filesystem::path file);
    std::optional<WindowPlacement> get(const std::string& label) const;
    void update(const std::string& label, const WindowGeometry& now);
    // `leaving`: the states the window has, when the placement asks the
    // window manager for others. Until the window reports a change of them
    // (maximized or fullscreen as the window manager says, not as its size
    // looks), the positions and sizes it reports are the window manager's
    // doing on the way, which the toolkit may tell of before the new state,
    // and the store keeps `placement`.
    void put(const std::string& label, const WindowPlacement& placement,
             std::optional<WindowStates> leaving = std::nullopt);
    // Writes the file when the store has one; errors are dropped, as the
    // placement is only a convenience.
    void save() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> file_;
    Placements placements_;
    std::map<std::string, WindowStates> leaving_;
};

}  // namespace platform
