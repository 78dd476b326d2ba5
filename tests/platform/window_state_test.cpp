// The window-placement store: the monitor rule, what a restore changes,
// the file, and a placement kept across two runs on the simulator.
#include "core/window_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/app.h"
#include "platform/plugins.h"
#include "platform/window.h"
#include "sim/sim.h"

namespace {

using platform::MonitorInfo;

// The left monitor covers x 0 to 1919 and y 0 to 1079, and the right covers x 1920 to 3199 and y 0
// to 1023. Neither gives a work area, and the strip below y 1024 right of x 1919 lies on no
// monitor.
const std::vector<MonitorInfo> kTwoMonitors = {{"left", 0, 0, 1920, 1080, 1.0, std::nullopt},
                                               {"right", 1920, 0, 1280, 1024, 1.0, std::nullopt}};
// The same two with a taskbar along the bottom of the left one and a panel
// along the top of the right one.
const std::vector<MonitorInfo> kTwoWorkAreas = {
    {"left", 0, 0, 1920, 1080, 1.0, platform::ScreenArea{0, 0, 1920, 1040}},
    {"right", 1920, 0, 1280, 1024, 1.0, platform::ScreenArea{1920, 32, 1280, 992}}};

// Renders only the fields a change sets, in a fixed order, each followed by a space. So the
// expected strings end in a space, and a change that sets nothing gives an empty string.
std::string text(const platform::GeometryChange& c) {
    std::string out;
    if (c.size) out += "size=" + std::to_string(c.size->first) + "x" + std::to_string(c.size->second) + " ";
    if (c.position)
        out += "position=" + std::to_string(c.position->first) + "," + std::to_string(c.position->second) + " ";
    if (c.maximized) out += std::string("maximized=") + (*c.maximized ? "1 " : "0 ");
    if (c.visible) out += std::string("visible=") + (*c.visible ? "1 " : "0 ");
    if (c.decorated) out += std::string("decorated=") + (*c.decorated ? "1 " : "0 ");
    if (c.fullscreen) out += std::string("fullscreen=") + (*c.fullscreen ? "1 " : "0 ");
    return out;
}

TEST(WindowState, APositionCountsWhenACornerLiesOnAMonitor) {
    struct Case {
        const char* name;
        std::int32_t x, y;
        std::uint32_t w, h;
        bool on;
    };
    const Case cases[] = {
        {"inside the first", 100, 100, 800, 600, true},
        {"top left corner only", 1900, 1060, 800, 600, true},
        {"across both", 1500, 200, 800, 600, true},
        {"only the bottom right corner", -700, -500, 800, 600, true},
        {"left of everything", -900, 100, 800, 600, false},
        {"below the shorter monitor", 2000, 1030, 800, 600, false},
        {"far right", 3300, 0, 800, 600, false},
        {"right edge is outside", 3200, 0, 10, 10, false},
    };
    // Any of the four corners counts. In "only the bottom right corner" that corner lands near
    // 100,100 on the left monitor. In "below the shorter monitor" every corner is at x 2000 or
    // more and y 1030 or more, past the right monitor's last row 1023. In "right edge is outside",
    // x 3200 is one column past 3199.
    for (const auto& c : cases)
        EXPECT_EQ(platform::corner_on_monitor(c.x, c.y, c.w, c.h, kTwoMonitors), c.on) << c.name;
    EXPECT_FALSE(platform::corner_on_monitor(0, 0, 10, 10, {})) << "no monitor at all";
}

TEST(WindowState, ARestoreChangesWhatTheFlagsSelect) {
    platform::WindowPlacement saved{40, 30, 1000, 700, true, false, false, true};
    platform::WindowPlacement off_screen = saved;
    off_screen.x = -5000;
    struct Case {
        const char* name;
        platform::WindowPlacement placement;
        std::uint32_t flags;
        std::string expected;
    };
    const Case cases[] = {
        {"the four the client selects", saved, 39, "size=1000x700 position=40,30 maximized=1 fullscreen=1 "},
        {"everything", saved, 63, "size=1000x700 position=40,30 maximized=1 visible=0 decorated=0 fullscreen=1 "},
        {"size alone", saved, 1, "size=1000x700 "},
        {"a position off every monitor", off_screen, 39, "size=1000x700 maximized=1 fullscreen=1 "},
        {"nothing selected", saved, 0, ""},
    };
    // Flags 1 select size, and 3 select size and position in the next test. 39 also adds 4 and 32
    // for maximized and fullscreen, and 63 adds 8 and 16 for visible and decorated. At x -5000 the
    // 1000-wide window ends at -4000, so no corner lies on a monitor and only the position is
    // dropped.
    for (const auto& c : cases)
        EXPECT_EQ(text(platform::restore_change(c.placement, c.flags, kTwoMonitors)), c.expected) << c.name;
}

TEST(WindowState, ARestoredSizeFitsTheWorkAreaOfTheMonitorTheWindowLandsOn) {
    const std::vector<MonitorInfo> small = {{"small", 0, 0, 800, 600, 1.0, platform::ScreenArea{0, 20, 800, 580}}};
    const std::vector<MonitorInfo> no_work_area = {kTwoMonitors.front()};
    auto at = [](std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, bool maximized = false) {
        return platform::WindowPlacement{x, y, w, h, maximized, true, false, false};
    };
    const platform::RestoreTarget main{140, 203, 940, 600};  // where the window is, and its minimum
    struct Case {
        const char* name;
        platform::WindowPlacement saved;
        const std::vector<MonitorInfo>& monitors;
        platform::RestoreTarget window;
        std::uint32_t flags;
        std::string expected;
    };
    // A size bigger than a work area is cut to it, and the window is moved just enough to lie
    // inside. 1600 wide at x 2000 on the right area (1920 to 3199) becomes 1280 wide at 1920. 1200
    // tall on the left area (0 to 1039) becomes 1040 at y 0, with x staying 100. 20000 by 15000 at
    // the origin covers the left area more than the right, so it takes the left's 1920 by 1040.
    const Case cases[] = {
        {"a size that fits, as saved", at(2000, 100, 1000, 700), kTwoWorkAreas, main, 39,
         "size=1000x700 position=2000,100 maximized=0 fullscreen=0 "},
        {"a corner off the screen, fitting, stays where it was", at(1500, -100, 300, 400), kTwoWorkAreas, main, 3,
         "size=300x400 position=1500,-100 "},
        {"far larger than the screen: the work area it covers most", at(0, 0, 20000, 15000), kTwoWorkAreas, main, 3,
         "size=1920x1040 position=0,0 "},
        {"larger, on the right monitor: below its panel", at(1920, 0, 2560, 1440), kTwoWorkAreas, main, 3,
         "size=1280x992 position=1920,32 "},
        {"wider than the monitor it lands on: moved back onto it", at(2000, 100, 1600, 700), kTwoWorkAreas, main, 3,
         "size=1280x700 position=1920,100 "},
        {"taller only: only the top moves", at(100, 50, 1000, 1200), kTwoWorkAreas, main, 3,
         "size=1000x1040 position=100,0 "},
        {"a work area below the minimum: the minimum, at its corner", at(0, 0, 1200, 900), small, main, 3,
         "size=940x600 position=0,20 "},
        {"no work area known: the whole monitor", at(0, 0, 3000, 2000), no_work_area, main, 3,
         "size=1920x1080 position=0,0 "},
        {"a position off every monitor: fitted where the window is", at(-5000, 0, 3000, 2000), kTwoWorkAreas,
         platform::RestoreTarget{1950, 40, 940, 600}, 3, "size=1280x992 position=1920,32 "},
        {"position not selected: the window stays unless the size needs it", at(500, 500, 800, 600), kTwoWorkAreas,
         main, 1, "size=800x600 "},
        {"position not selected, too large: fitted where the window is", at(500, 500, 4000, 600), kTwoWorkAreas, main,
         1, "size=1920x600 position=0,203 "},
        {"maximized: the normal size under it fits too", at(0, 0, 20000, 15000, true), kTwoWorkAreas, main, 39,
         "size=1920x1040 position=0,0 maximized=1 fullscreen=0 "},
    };
    // The small work area of 800 by 580 is below the 940 by 600 minimum, so the minimum goes at
    // the area's corner 0,20. Without a work area, the whole monitor's 1920 by 1080 is used. When
    // the saved position is off every monitor or not selected, the target's 140,203 or 1950,40
    // picks the monitor: 4000 wide at 140,203 becomes 1920 wide at x 0, and the position is
    // reported though only size was selected.
    for (const auto& c : cases)
        EXPECT_EQ(text(platform::restore_change(c.saved, c.flags, c.monitors, c.window)), c.expected) << c.name;
}

TEST(WindowState, AMaximizedOrMinimizedWindowKeepsItsNormalPlacement) {
    platform::WindowGeometry normal{10, 20, 800, 600, false, false, false, true, false};
    auto first = platform::observe(std::nullopt, normal);
    platform::WindowGeometry maximized{0, 0, 1920, 1080, true, false, false, true, false};
    // The maximized geometry replaces no coordinate: the placement keeps the normal 10,20 at 800
    // by 600 and only gains the maximized flag. The minimized one at -32000 then changes nothing.
    auto second = platform::observe(first, maximized);
    EXPECT_EQ(second, (platform::WindowPlacement{10, 20, 800, 600, true, true, false, false}));
    platform::WindowGeometry minimized{-32000, -32000, 160, 28, false, true, false, true, false};
    EXPECT_EQ(platform::observe(second, minimized), second) << "minimized keeps the maximized state it comes back in";
}

TEST(WindowState, AHiddenWindowStaysAsItWasHidden) {
    const platform::WindowPlacement fullscreen{200, 150, 1000, 650, false, true, false, true};
    auto hidden = fullscreen;
    hidden.visible = false;
    struct Case {
        const char* name;
        std::optional<platform::WindowPlacement> previous;
        platform::WindowGeometry now;
        platform::WindowPlacement expected;
    };
    // While a window stays hidden, nothing the toolkit reports changes the placement beyond
    // visible turning false. Shown again in fullscreen, it returns to the placement it was hidden
    // with, and a window first seen hidden is taken as it is.
    const Case cases[] = {
        {"its states taken away", fullscreen, {0, 0, 1000, 650, false, false, false, false, false}, hidden},
        {"moved and maximized", fullscreen, {0, 32, 1280, 992, true, false, false, false, true}, hidden},
        {"shown again", hidden, {0, 0, 1280, 1024, false, false, true, true, false}, fullscreen},
        {"seen first hidden: as it is", std::nullopt, {5, 6, 700, 500, false, false, false, false, true},
         {5, 6, 700, 500, false, false, true, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::observe(c.previous, c.now), c.expected) << c.name;
}

TEST(WindowState, AChangeLeavesTheStatesItAsksOthersFor) {
    const platform::WindowGeometry normal{0, 0, 800, 600, false, false, false, true, true};
    const platform::WindowGeometry fullscreen{0, 0, 1920, 1080, false, false, true, true, true};
    auto asking = [](std::optional<bool> maximized, std::optional<bool> fullscreen) {
        platform::GeometryChange c;
        c.size = {{800, 600}};
        c.maximized = maximized;
        c.fullscreen = fullscreen;
        return c;
    };
    struct Case {
        const char* name;
        platform::WindowGeometry now;
        platform::GeometryChange change;
        std::optional<platform::WindowStates> left;
    };
    const Case cases[] = {
        {"no state asked for", normal, asking(std::nullopt, std::nullopt), std::nullopt},
        {"the states it has", normal, asking(false, false), std::nullopt},
        {"maximized", normal, asking(true, false), platform::WindowStates{false, false, false}},
        {"out of fullscreen", fullscreen, asking(false, false), platform::WindowStates{false, false, true}},
    };
    // states_left gives nothing when a change asks no state, or only states the window already
    // has. When the change asks for a different state, it returns the window's current states:
    // maximizing a normal window returns all three off, and leaving fullscreen returns fullscreen
    // on.
    for (const auto& c : cases) EXPECT_EQ(platform::states_left(c.now, c.change), c.left) << c.name;
}

TEST(WindowState, TheFileReadsBackAndABrokenOneHoldsNothing) {
    platform::Placements placements = {{"main", {-5, 7, 1280, 800, false, true, false, false}},
                                       {"other \"quoted\"", {1, 2, 3, 4, true, false, true, true}}};
    // The label with quotes checks that keys are escaped and read back across the round trip.
    EXPECT_EQ(platform::placements_from_json(platform::placements_to_json(placements)), placements);
    // Each broken text yields an empty map rather than the entries that did parse. These include
    // an empty text, a top-level array, a non-object entry, a missing field and a negative width.
    for (const char* broken : {"", "[]", "{\"main\":1}", "{\"main\":{\"x\":1}}",
                               "{\"main\":{\"x\":1,\"y\":2,\"width\":-3,\"height\":4,\"maximized\":false,\"visible\":"
                               "true,\"decorated\":true,\"fullscreen\":false}}"})
        EXPECT_TRUE(platform::placements_from_json(broken).empty()) << broken;
}

// A run of a bare application with the window-state component and a window
// "main", tracked but not restored at creation.
void run_once(platform::sim::Harness& h) {
    h.start([] {
        platform::Builder builder;
        platform::WindowStateOptions options;
        // 39 tracks size, position, maximized and fullscreen. updater is denylisted, so only main
        // reaches the file, and main is skipped at creation, so nothing is applied until
        // restore_window_state is called.
        options.state_flags = 39;
        options.denylist = {"updater"};
        options.skip_initial_state = {"main"};
        platform::register_plugin(builder, platform::window_state_plugin(options));
        platform::set_app_handlers(builder, {nullptr,
                                             [](const platform::App& app) -> platform::Result<void> {
                                                 for (const char* label : {"main", "updater"}) {
                                                     platform::WindowOptions o;
                                                     o.label = label;
                                                     o.inner_size = platform::LogicalSize{1280, 800};
                                                     o.min_inner_size = platform::LogicalSize{940, 600};
                                                     // A failed creation is returned from setup, which
                                                     // makes the setup hook fail.
                                                     if (auto w = create_webview_window(app, o); !w)
                                                         return w.take_error();
                                                 }
                                                 return platform::success();
                                             },
                                             [](const platform::Window&, platform::WindowEvent& e) {
                                                 // Close requests are vetoed here, so requesting a
                                                 // close leaves both windows in place.
                                                 if (e.kind == platform::WindowEventKind::CloseRequested)
                                                     platform::prevent_window_close(e);
                                             }});
        platform::AppContext context;
        context.config.identifier = "org.example.placement";
        auto app = platform::build_app(std::move(builder), std::move(context));
        // A failed build is thrown out of the start callback with its diagnostic text.
        if (!app) throw std::runtime_error(app.error().debug);
        platform::run_event_loop(app.value());
    });
}

TEST(WindowState, APlacementIsKeptAcrossRunsAndAppliedOnlyOnRequest) {
    // Named by the process id and removed first, so a folder left from an earlier run feeds in no
    // saved placement.
    auto folder = std::filesystem::temp_directory_path() / ("placement-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    platform::sim::Config config;
    config.roaming_data_dir = folder;
    config.monitors = kTwoMonitors;
    {
        platform::sim::Harness h(config);
        run_once(h);
        h.ui([&] {
            h.sim().user_places_window("main", 2000, 100, 1000, 700);
            h.sim().user_places_window("updater", 5, 5, 300, 340);
            // With ||, the updater's close is requested only when the request for main returns
            // false.
            return h.sim().request_close("main") || h.sim().request_close("updater");
        });
    }
    // The first run's harness was destroyed at the end of the block above. The file sits in a
    // folder named by the identifier, inside the roaming folder.
    auto file = folder / "org.example.placement" / ".window-state.json";
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto saved = platform::placements_from_json(text);
    // One entry only: the updater, placed at 5,5, is on the denylist.
    ASSERT_EQ(saved.size(), 1u) << text;
    EXPECT_EQ(saved.at("main").x, 2000) << text;

    for (bool second_monitor : {true, false}) {
        auto c = config;
        if (!second_monitor) c.monitors = {kTwoMonitors.front()};
        platform::sim::Harness h(c);
        run_once(h);
        // Not restored at creation.
        EXPECT_TRUE(h.sim().lines("apply_window_geometry").empty());
        h.ui([&] {
            auto app = *platform::running_app();
            (void)restore_window_state(*get_webview_window(app, "main"), 39);
            (void)restore_window_state(*get_webview_window(app, "updater"), 39);
        });
        // With only the left monitor, the saved 2000,100 at 1000 by 700 has every corner at x 2000
        // or more, past column 1919. So the position is dropped and only size and states apply.
        // The updater has nothing saved and adds no line.
        EXPECT_EQ(
            h.sim().lines("apply_window_geometry"),
            (std::vector<std::string>{second_monitor ? "apply_window_geometry main size=1000x700 position=2000,100 "
                                                       "maximized=0 fullscreen=0"
                                                     : "apply_window_geometry main size=1000x700 maximized=0 "
                                                       "fullscreen=0"}))
            << (second_monitor ? "with" : "without") << " the second monitor";
    }
    std::filesystem::remove_all(folder);
}

// A configuration folder of one test, holding a saved placement of "main"
// before the first run; gone afterwards.
class SavedPlacement {
public:
    explicit SavedPlacement(const platform::WindowPlacement& main)
        : folder_(std::filesystem::temp_directory_path() / ("placement-test-" + std::to_string(::getpid()))) {
        // Same pid-named folder as the test above, cleared first so the written file is the only
        // saved state when a harness starts.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << platform::placements_to_json({{"main", main}});
    }
    ~SavedPlacement() { std::filesystem::remove_all(folder_); }
    platform::sim::Config config(const std::vector<MonitorInfo>& monitors = kTwoWorkAreas) const {
        platform::sim::Config c;
        c.roaming_data_dir = folder_;
        c.monitors = monitors;
        return c;
    }
    // A window manager that takes its time over the states the program asks
    // for, on a screen with a panel along its top.
    platform::sim::Config slow_window_manager() const {
        // One 1280 by 1024 monitor whose work area starts at y 32 and is 992 tall.
        auto c = config({{"panel", 0, 0, 1280, 1024, 1.0, platform::ScreenArea{0, 32, 1280, 992}}});
        c.window_manager_defers_states = true;
        return c;
    }
    platform::Placements on_disk() const {
        std::ifstream in(file());
        return platform::placements_from_json(
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }

private:
    std::filesystem::path file() const { return folder_ / "org.example.placement" / ".window-state.json"; }
    std::filesystem::path folder_;
};

// Dereferences both lookups, so it needs a running app that has a window named main.
platform::Window main_window() { return *get_webview_window(*platform::running_app(), "main"); }

// What the client does to show its main window: show, then restore.
void reveal() {
    (void)show_window(main_window());
    (void)restore_window_state(main_window(), 39);
}

// A run that reveals the main window and goes on with `then`, on the UI
// thread.
void run_revealed(platform::sim::Harness& h, const std::function<void(platform::sim::SimBackend&)>& then) {
    run_once(h);
    h.ui([&] {
        reveal();
        then(h.sim());
    });
}

// Exit code 0, which the tests check once the run has ended.
void exit_now() { platform::exit_app(*platform::running_app(), 0); }

// The records from the last one of `op` on.
std::vector<std::string> since_last(const std::vector<std::string>& lines, const std::string& op) {
    // Counting down with i-- > 0 stops the unsigned index after 0. For lines a, hide_window x, b,
    // hide_window y, c and op hide_window, the result is hide_window y, c; no match gives an empty
    // list.
    for (auto i = lines.size(); i-- > 0;)
        if (lines[i].starts_with(op)) return {lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()};
    return {};
}

TEST(WindowState, AHiddenWindowComesBackAsAndWhereItWasHidden) {
    struct Case {
        const char* name;
        platform::WindowPlacement saved;
        std::function<void(platform::sim::SimBackend&)> before_hiding;
        std::string restored;
        // What the toolkit tells of the hidden window.
        std::function<void(platform::sim::SimBackend&)> after_hiding = [](platform::sim::SimBackend&) {};
    };
    // In the first case, leaving fullscreen and moving makes the normal placement at 190,303 what
    // comes back. In the last two, the toolkit reports the hidden window without its states, yet
    // the restore brings back the state and position it was hidden with.
    const Case cases[] = {
        {"out of fullscreen, then moved",
         {200, 150, 1000, 650, false, true, false, true},
         [](platform::sim::SimBackend& sim) {
             sim.user_changes_window_state("main", false, false, false);
             sim.user_places_window("main", 190, 303, 1000, 650);
         },
         "size=1000x650 position=190,303 maximized=0 fullscreen=0"},
        {"maximized by the user",
         {200, 150, 1000, 650, false, true, false, false},
         [](platform::sim::SimBackend& sim) { sim.user_changes_window_state("main", true, false, false); },
         "size=1000x650 position=200,150 maximized=1 fullscreen=0"},
        {"as restored",
         {200, 150, 1000, 650, true, true, false, false},
         [](platform::sim::SimBackend&) {},
         "size=1000x650 position=200,150 maximized=1 fullscreen=0"},
        {"fullscreen, its states taken away once hidden",
         {200, 150, 1000, 650, false, true, false, true},
         [](platform::sim::SimBackend& sim) { sim.user_places_window("main", 0, 0, 1920, 1080); },
         "size=1000x650 position=200,150 maximized=0 fullscreen=1",
         [](platform::sim::SimBackend& sim) {
             sim.user_changes_window_state("main", false, false, false);
             sim.user_places_window("main", 0, 0, 1000, 650);
         }},
        {"maximized, its states taken away once hidden",
         {200, 150, 1000, 650, true, true, false, false},
         [](platform::sim::SimBackend& sim) { sim.user_places_window("main", 0, 0, 1920, 1040); },
         "size=1000x650 position=200,150 maximized=1 fullscreen=0",
         [](platform::sim::SimBackend& sim) { sim.user_changes_window_state("main", false, false, false); }},
    };
    for (const auto& c : cases) {
        SavedPlacement saved(c.saved);
        platform::sim::Harness h(saved.config());
        run_revealed(h, [&](platform::sim::SimBackend& sim) {
            c.before_hiding(sim);
            (void)hide_window(main_window());
            c.after_hiding(sim);
            (void)show_window(main_window());
        });
        // Restored before the show, for the states it is mapped in, and a
        // window in its normal placement again once shown: a window manager
        // places a window as it maps it, over a position it was given
        // before. One in a state is left to the window manager.
        std::vector<std::string> wanted{"hide_window main", "apply_window_geometry main " + c.restored,
                                        "show_window main"};
        // Only a window restored in neither state gets a second apply after it is shown, as in the
        // first case.
        if (c.restored.ends_with("maximized=0 fullscreen=0"))
            wanted.push_back("apply_window_geometry main " + c.restored);
        EXPECT_EQ(since_last(h.sim().lines(), "hide_window"), wanted) << c.name;
        // Shown again without having been hidden: nothing restored.
        h.ui([&] { (void)show_window(main_window()); });
        // The last record is the show itself, with no geometry applied after it.
        EXPECT_EQ(h.sim().lines().back(), "show_window main") << c.name;
    }
}

// A window manager places a window anew when it is first shown, and the
// toolkit tells of that as of a move, maybe before the restore the program
// asks for right after showing: the first restore still applies what the
// last run saved; later ones apply the placement the window had since.
TEST(WindowState, TheFirstRestoreAppliesTheSavedPlacementWhereverTheSystemPutTheWindow) {
    SavedPlacement saved({200, 150, 1000, 650, false, true, false, false});
    platform::sim::Harness h(saved.config());
    run_once(h);
    h.ui([&] {
        (void)show_window(main_window());
        // This move to 1920,32 comes between the show and the restore; the first restore still
        // applies the saved 200,150, and the second applies the 300,200 move made after it.
        h.sim().user_places_window("main", 1920, 32, 1280, 800);
        (void)restore_window_state(main_window(), 39);
    });
    EXPECT_EQ(since_last(h.sim().lines(), "apply_window_geometry"),
              (std::vector<std::string>{"apply_window_geometry main size=1000x650 position=200,150 maximized=0 "
                                        "fullscreen=0"}));
    h.ui([&] {
        h.sim().user_places_window("main", 300, 200, 900, 600);
        (void)restore_window_state(main_window(), 39);
    });
    EXPECT_EQ(since_last(h.sim().lines(), "apply_window_geometry"),
              (std::vector<std::string>{"apply_window_geometry main size=900x600 position=300,200 maximized=0 "
                                        "fullscreen=0"}));
}

TEST(WindowState, WhatARestoreFittedToTheScreenIsWhatTheNextExitSaves) {
    // The saved 20000 by 15000 at the origin is fitted to the left work area, 1920 by 1040, and
    // that fitted size is what the exit writes back.
    SavedPlacement saved({0, 0, 20000, 15000, false, true, false, false});
    {
        platform::sim::Harness h(saved.config());
        run_revealed(h, [](platform::sim::SimBackend&) { exit_now(); });
        EXPECT_EQ(h.exit_code(), 0);
    }
    EXPECT_EQ(saved.on_disk(), (platform::Placements{{"main", {0, 0, 1920, 1040, false, true, false, false}}}));
}

// What the window manager does on its way to a state the program asked
// for (the toolkit may tell of the new position or size before the new
// state), and what the toolkit tells of a window once it is hidden, is not
// the placement that the next exit saves.
TEST(WindowState, TheWayToAStateAndWhatFollowsAHideAreNotThePlacementSaved) {
    using Step = std::function<void(platform::sim::SimBackend&)>;
    // What the window manager, through the toolkit, tells of the window.
    auto place = [](std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) -> Step {
        // Reports a new position and size of main, as a window manager placing it would.
        return [=](platform::sim::SimBackend& sim) { sim.user_places_window("main", x, y, w, h); };
    };
    // Reports the maximized and fullscreen states of main, with the middle state always off.
    auto states = [](bool maximized, bool fullscreen) -> Step {
        return [=](platform::sim::SimBackend& sim) {
            sim.user_changes_window_state("main", maximized, false, fullscreen);
        };
    };
    const Step maximized = states(true, false), fullscreen = states(false, true), normal = states(false, false);
    const Step hide = [](platform::sim::SimBackend&) { (void)hide_window(main_window()); };
    // The arguments put fullscreen before visible, unlike the placement's own order, and decorated
    // is always on.
    auto at = [](std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, bool maximized, bool fullscreen,
                 bool visible = true) {
        return platform::WindowPlacement{x, y, w, h, maximized, visible, true, fullscreen};
    };
    struct Case {
        const char* name;
        platform::WindowPlacement saved;
        std::vector<Step> after_reveal;
        platform::WindowPlacement kept;
    };
    // While a state is on its way, reported moves and sizes do not replace the saved placement: in
    // the first two cases, sizes at 0,32 arrive before the maximized state. Once the window is
    // normal again, as in the sixth case, the user's move to 300,210 counts and is saved with
    // maximized off.
    const Case cases[] = {
        {"maximized: placed anew and resized before the new state, hidden at once",
         at(200, 150, 1000, 650, true, false),
         {place(0, 32, 1280, 800), place(0, 32, 1000, 650), hide},
         at(200, 150, 1000, 650, true, false)},
        {"maximized: placed anew and resized before the new state",
         at(20, 50, 1200, 900, true, false),
         {place(0, 32, 1280, 800), place(0, 32, 1200, 900), maximized, place(0, 32, 1280, 992)},
         at(20, 50, 1200, 900, true, false)},
        {"fullscreen: moved to the corner before the new state, then hidden",
         at(200, 150, 1000, 650, false, true),
         {place(0, 0, 1000, 650), fullscreen, place(0, 0, 1280, 1024), hide},
         at(200, 150, 1000, 650, false, true)},
        {"fullscreen, hidden: the states taken away after the hide",
         at(200, 150, 1000, 650, false, true),
         {fullscreen, place(0, 0, 1280, 1024), hide, normal, place(0, 0, 1000, 650)},
         at(200, 150, 1000, 650, false, true, false)},
        {"maximized at the work area's size: the new state without a new size",
         at(0, 32, 1280, 992, true, false),
         {place(0, 32, 1280, 800), place(0, 32, 1280, 992), maximized},
         at(0, 32, 1280, 992, true, false)},
        {"maximized, then taken back and moved by the user",
         at(200, 150, 1000, 650, true, false),
         {maximized, place(0, 32, 1280, 992), normal, place(200, 150, 1000, 650), place(300, 210, 1000, 650)},
         at(300, 210, 1000, 650, false, false)},
        {"normal, as the window is: a move counts at once",
         at(200, 150, 1000, 650, false, false),
         {place(250, 180, 1000, 650)},
         at(250, 180, 1000, 650, false, false)},
    };
    for (const auto& c : cases) {
        SavedPlacement saved(c.saved);
        {
            // Scoped so the harness is destroyed before on_disk reads the file.
            platform::sim::Harness h(saved.slow_window_manager());
            run_revealed(h, [&](platform::sim::SimBackend& sim) {
                for (const auto& step : c.after_reveal) step(sim);
                exit_now();
            });
            EXPECT_EQ(h.exit_code(), 0) << c.name;
        }
        EXPECT_EQ(saved.on_disk(), (platform::Placements{{"main", c.kept}})) << c.name;
    }
}

}  // namespace
