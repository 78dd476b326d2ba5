// What the update tasks share with the commands and the tray.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/guarded.h"
#include "updater_release.h"

namespace tovel_desktop::updater {

// The start-up update's progress; its fields in the order of the JSON
// object that `startup_status` answers.
struct StartupStatus {
    std::string phase;  // "", "checking", "downloading", "installing", "starting"
    std::optional<std::string> version;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;

    friend bool operator==(const StartupStatus&, const StartupStatus&) = default;
};

struct Startup {
    platform::Guarded<StartupStatus> progress;
    // Set once the main window's page has finished loading; never cleared,
    // so relaxed loads and stores suffice.
    std::atomic<bool> main_page_loaded{false};
};

// A verified build waiting for "Restart to update".
struct StagedUpdate {
    OfferedRelease update;
    std::vector<std::uint8_t> bytes;  // the whole installer file
};

struct PendingUpdate {
    platform::Guarded<std::optional<StagedUpdate>> staged;
};

}  // namespace tovel_desktop::updater
