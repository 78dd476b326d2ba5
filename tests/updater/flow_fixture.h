// The whole client on the simulator, connected to the loopback HTTPS server,
// with releases signed by the key pair the client was built to trust.
#pragma once

#include "platform/services.h"
#include "tray_state.h"
#include "updater_state.h"
#include "updater_support.h"

namespace tovel_test {

inline constexpr const char* kEndpoint = "/downloads/desktop/latest.json";

struct Flow {
    TestServer server;  // first: the client must trust its authority
    TempDir home;
    platform::sim::Harness h;
    SigningKey key{TOVEL_RELEASE_KEY};

    // The temporary folder is `home/tmp` unless the configuration names one.
    explicit Flow(platform::sim::Config config = {}) : h(with_home(std::move(config), home.path())) {
        std::filesystem::create_directories(home.path() / "tmp");
    }

    static platform::sim::Config with_home(platform::sim::Config config, const std::filesystem::path& home) {
        config.roaming_data_dir = home / "roaming";
        config.local_data_dir = home / "local";
        if (!config.temp_dir) config.temp_dir = home / "tmp";
        return config;
    }

    // The remembered server: this peer over https, or another address.
    void remember_server(std::optional<std::string> address = std::nullopt) {
        write_file(home.path() / "roaming" / "org.tovel.desktop" / "server.json",
                   "{\"url\":\"" + address.value_or(server.origin() + "/") + "\"}");
    }

    void start() { h.start(tovel_desktop::run_app); }
    platform::App app() const { return *platform::running_app(); }
    platform::sim::SimBackend& sim() { return h.sim(); }

    // The manifest names `version`, its installer and a signature of
    // `signed_bytes` (the served file unless given); it is answered after
    // `manifest_delay` seconds.
    void publish(const std::string& version, const Bytes& file, const SigningKey::Options& options = {},
                 std::optional<Bytes> signed_bytes = std::nullopt, const std::string& download_route = "",
                 double manifest_delay = 0) {
        const std::string name = "Tovel-" + version + ".exe";
        server.put_file(name, file);
        if (!download_route.empty()) server.route("/" + name, download_route);
        const std::string signature = key.sign(signed_bytes.value_or(file), options);
        server.route(kEndpoint, R"({"delay":)" + std::to_string(manifest_delay) +
                                    R"(,"type":"application/json","body":"{\"version\":\")" + version +
                                    R"(\",\"platforms\":{\"windows-x86_64\":{\"url\":\")" + server.url("/" + name) +
                                    R"(\",\"signature\":\")" + signature + R"(\"}}}"})");
    }
    void answer(const std::string& route) { server.route(kEndpoint, route); }
    // The usual start: this peer remembered, no update at start.
    void start_up_to_date() {
        remember_server();
        answer(R"({"status":204})");
        start();
    }

    void menu(const std::string& id) {
        h.ui([&] { sim().menu_event(id); });
        h.settle();
    }
    std::string command(const std::string& name) {
        return h.ui([&] { return sim().call("main", server.url("/channels/me"), name).json; });
    }
    tovel_desktop::updater::StartupStatus startup_status() {
        return platform::lookup_state<tovel_desktop::updater::Startup>(app()).progress.copy();
    }
    bool staged() {
        return platform::lookup_state<tovel_desktop::updater::PendingUpdate>(app()).staged.with(
            [](const std::optional<tovel_desktop::updater::StagedUpdate>& s) { return s.has_value(); });
    }

    // "title | body" of every toast so far.
    std::vector<std::string> toasts() {
        h.settle();
        std::vector<std::string> out;
        for (const auto& t : sim().toasts()) out.push_back(t.title + " | " + t.body);
        return out;
    }
    // The tray's restart entry as the simulator shows it: "text (enabled)".
    std::string restart_entry() {
        auto* item = platform::try_lookup_state<tovel_desktop::tray::RestartMenuItem>(app());
        if (!item) return "missing";
        auto state = sim().menu_item(item->item.handle());
        if (!state) return "gone";
        return state->text + (state->enabled ? " (enabled)" : " (disabled)");
    }
    bool main_visible() {
        auto w = sim().window("main");
        return w && w->visible;
    }
    void finish_main_page() {
        h.ui([&] { sim().page_load("main", server.url("/channels/me"), platform::PageLoadEvent::Finished); });
    }
    // The update folders in the temporary folder.
    std::vector<std::filesystem::path> update_folders() {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(*sim().config().temp_dir)) out.push_back(e.path());
        return out;
    }
};

inline const std::string kReadyBody = "Click \"Update available\" at the top of the app, or restart it, to update.";

}  // namespace tovel_test
