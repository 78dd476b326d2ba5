// The whole client on the simulator, with its own folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/test_files.h"
#include "program.h"
#include "sim/sim.h"

namespace tovel_test {

// A simulator whose roaming and local data folders lie in a fresh folder.
struct ClientFixture {
    TempDir home;
    platform::sim::Harness h;

    explicit ClientFixture(platform::sim::Config config = {}) : h(with_folders(std::move(config), home.path())) {}

    static platform::sim::Config with_folders(platform::sim::Config config, const std::filesystem::path& home) {
        if (!config.roaming_data_dir) config.roaming_data_dir = home / "roaming";
        if (!config.local_data_dir) config.local_data_dir = home / "local";
        return config;
    }

    std::filesystem::path server_file() const { return home.path() / "roaming" / "org.tovel.desktop" / "server.json"; }
    void save_server_file(const std::string& content) const { write_file(server_file(), content); }

    void start() { h.start(tovel_desktop::run_app); }
    platform::App app() const { return *platform::running_app(); }
    platform::sim::SimBackend& sim() { return h.sim(); }
};

}  // namespace tovel_test
