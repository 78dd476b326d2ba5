// The whole client on the simulator, with its own folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "program.h"
#include "sim/sim.h"

namespace tovel_test {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("tovel-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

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
