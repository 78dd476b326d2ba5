/*
 * Runs the update flows against whichever server is current. It reads the updater settings from
 * the app configuration and builds a checker aimed at that server's manifest path. The background
 * and manual checks then download and verify a newer build and park it in the shared PendingUpdate
 * state; the tray's restart entry and restart_to_update consume it from there. The start-up flow
 * instead downloads, verifies and installs at once, publishing each phase through the Startup
 * state's progress record, and finally reveals the main window. Failures become notification or
 * stderr text rather than stopping any flow.
 */
#include "updater.h"

#include <simdjson.h>

#include "installer.h"
#include "main_window.h"
#include "notify.h"
#include "platform/services.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "server_state.h"
#include "tray_state.h"
#include "updater_state.h"

namespace tovel_desktop::updater {
namespace {

// Poll period and upper bound for waiting on the main page in run_startup_update: at 100 ms a
// step, the loop sleeps at most 80 times before giving up.
constexpr platform::Duration kMainPagePoll = platform::Duration::millis(100);
constexpr platform::Duration kMainPageWait = platform::Duration::seconds(8);

// Parsed updater settings. install_mode stays Passive and installer_args stays empty whenever the
// configuration does not set them.
struct UpdaterSettings {
    std::string public_key;
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
};

// The updater's part of the configuration: {"pubkey": …, "windows":
// {"installMode": …, "installerArgs": […]}}.
platform::Result<UpdaterSettings> updater_settings(const platform::App& app) {
    // The text under "updater" is parsed again on every call; nothing is cached between checks.
    const auto& all = app.config().plugin_settings;
    auto it = all.find("updater");
    if (it == all.end()) return platform::Error(std::string("the updater is not configured"));
    simdjson::dom::parser parser;
    simdjson::padded_string text(it->second);
    simdjson::dom::element root;
    // One error value serves every malformed case, so the caller cannot tell which field was
    // wrong.
    const platform::Error invalid(std::string("the updater settings are invalid"));
    if (parser.parse(text).get(root)) return invalid;
    UpdaterSettings settings;
    std::string_view pubkey;
    // "pubkey" is the one required field; if it is absent or not a string, the settings are
    // rejected.
    if (root["pubkey"].get_string().get(pubkey)) return invalid;
    settings.public_key = std::string(pubkey);
    simdjson::dom::element windows;
    // simdjson's get returns an error code, so the negated test means "windows" is present;
    // without it the defaults stand.
    if (!root["windows"].get(windows)) {
        std::string_view mode;
        // A missing or non-string installMode keeps Passive; only a string outside the three known
        // spellings is rejected.
        if (!windows["installMode"].get_string().get(mode)) {
            if (mode == "passive")
                settings.install_mode = InstallMode::Passive;
            else if (mode == "basicUi")
                settings.install_mode = InstallMode::BasicUi;
            else if (mode == "quiet")
                settings.install_mode = InstallMode::Quiet;
            else
                return invalid;
        }
        simdjson::dom::array args;
        // A non-array installerArgs is ignored, but inside an array every element must be a string
        // or the whole settings block is invalid.
        if (!windows["installerArgs"].get_array().get(args)) {
            for (auto arg : args) {
                std::string_view value;
                if (arg.get_string().get(value)) return invalid;
                settings.installer_args.emplace_back(value);
            }
        }
    }
    return settings;
}

// Funnels every start-up phase change through the progress holder's with(), so each edit is one
// call on the shared Startup state.
void update_progress(const platform::App& app, const std::function<void(StartupStatus&)>& change) {
    platform::lookup_state<Startup>(app).progress.with(change);
}

}  // namespace

// Three outcomes: NoServer when no server is set, error text when the endpoint or settings are
// unusable, else a ready checker.
std::variant<NoServer, UpdateChecker, std::string> updater_for_server(const platform::App& app, bool startup) {
    auto server = platform::lookup_state<server::ServerState>(app).get();
    if (!server) return NoServer{};
    // The manifest path is parsed with the server URL passed as base.
    auto endpoint = platform::url::parse(kEndpointPath, &*server);
    if (auto* e = std::get_if<platform::url::ParseError>(&endpoint)) return e->message;
    auto settings = updater_settings(app);
    if (!settings) return format_updater_error(settings.error());

    CheckerOptions options;
    // Exactly one endpoint, so check_for_update's fallback over endpoints makes a single attempt.
    options.endpoints = {std::get<platform::url::Url>(std::move(endpoint))};
    options.public_key = std::move(settings.value().public_key);
    options.install_mode = settings.value().install_mode;
    options.installer_args = std::move(settings.value().installer_args);
    options.app_name = app.package().name;
    options.current_version = app.package().version;
    // Kept for the installer, which starts the client again with them.
    options.process_args = platform::process_args();
    options.relaunch = true;
    // The hook copies the app handle, so it stays usable after this function returns.
    options.on_before_exit = [app] { platform::cleanup_before_exit(app); };
    // Only the start-up check passes a time limit; the other checks leave the request's own
    // default in place.
    if (startup) options.time_limit = kStartupManifestLimit;
    auto checker = build_updater(std::move(options));
    if (!checker) return format_updater_error(checker.error());
    return std::move(checker.value());
}

platform::Result<void> check_and_stage_update(const platform::App& app, bool announce) {
    auto& pending = platform::lookup_state<PendingUpdate>(app);
    // A staged build makes the check unnecessary; the entry is offered again.
    if (pending.staged.with([](const std::optional<StagedUpdate>& s) { return s.has_value(); })) {
        mark_update_ready(app);
        return platform::success();
    }

    auto built = updater_for_server(app, false);
    // No server is not an error, so the loop logs nothing and the manual check shows nothing.
    if (std::holds_alternative<NoServer>(built)) return platform::success();
    if (auto* text = std::get_if<std::string>(&built)) return platform::Error(*text);
    const auto& checker = std::get<UpdateChecker>(built);

    auto offered = check_for_update(checker);
    if (!offered) return platform::Error(format_updater_error(offered.error()));
    // An empty optional means the server offers nothing newer.
    if (!offered.value()) {
        if (announce)
            notify_text(app, "You're up to date",
                        "This is the latest version (" + platform::format_version(app.package().version) + ").");
        return platform::success();
    }
    OfferedRelease release = std::move(*offered.value());

    // The null callback means no progress is reported for background downloads.
    auto bytes = download_update(release, nullptr);
    if (!bytes) return platform::Error(format_updater_error(bytes.error()));
    // The signature is checked before staging, so this path stages only a verified build.
    if (auto verified = verify_update_signature(release, bytes.value()); !verified)
        return platform::Error(format_updater_error(verified.error()));

    // The last check to finish wins; the record it replaces goes after the
    // lock is released.
    std::string version = release.version;
    // The version is copied first because release is moved into the staged record here.
    pending.staged.replace(StagedUpdate{std::move(release), std::move(bytes.value())});

    notify_text(app, app.package().name + " " + version + " is ready",
                "Click \"Update available\" at the top of the app, or restart it, to update.");
    // The entry is enabled only after the build is staged, so a click finds it.
    mark_update_ready(app);
    return platform::success();
}

void run_update_loop(const platform::App& app) {
    for (;;) {
        // The sleep comes before the check, so the first check runs one kCheckInterval (21,600 s,
        // six hours) after start; a failure is logged and the loop continues.
        sleep_for(kCheckInterval);
        if (auto checked = check_and_stage_update(app, false); !checked)
            platform::print_to_stderr("update check failed: " + checked.error().message + "\n");
    }
}

void check_updates_now(const platform::App& app) {
    // With announce set, an up-to-date answer shows a notification, and any error is shown as one
    // too.
    if (auto checked = check_and_stage_update(app, true); !checked)
        (void)show_notification(app, "Couldn't check for updates", checked.error().message, std::nullopt);
}

void sleep_for(platform::Duration duration) {
    // The sleep runs through run_blocking_and_wait.
    platform::run_blocking_and_wait([duration] { platform::thread_sleep(duration); });
}

void mark_update_ready(const platform::App& app) {
    // The tray may not be registered; the update is then left staged with no entry to change.
    // Failures to update the entry are ignored.
    auto* entry = platform::try_lookup_state<tray::RestartMenuItem>(app);
    if (!entry) return;
    (void)platform::set_menu_item_enabled(entry->item, true);
    (void)platform::set_menu_item_text(entry->item, "Restart to update");
}

void restart_to_update(const platform::App& app) {
    // take() empties the slot before installing, so a second click returns at once. After a failed
    // install the next check finds nothing staged and downloads again.
    auto staged = platform::lookup_state<PendingUpdate>(app).staged.take();
    if (!staged) return;
    auto installed = install_update_package(staged->update, staged->bytes);
    if (installed) platform::restart_app(app);
    notify_text(app, "Couldn't update", format_updater_error(installed.error()));
}

void run_startup_update(const platform::App& app) {
    update_progress(app, [](StartupStatus& s) { s.phase = "checking"; });

    std::optional<std::string> failure;
    auto built = updater_for_server(app, true);
    // Every failure is only recorded; the flow still goes on to reveal the main window.
    if (auto* text = std::get_if<std::string>(&built)) failure = *text;
    if (auto* checker = std::get_if<UpdateChecker>(&built)) {
        auto offered = check_for_update(*checker);
        if (!offered) {
            failure = format_updater_error(offered.error());
        } else if (offered.value()) {
            const OfferedRelease& release = *offered.value();
            update_progress(app, [&release](StartupStatus& s) {
                s.phase = "downloading";
                s.version = release.version;
            });
            // Each chunk adds its length to downloaded, and total is whatever Content-Length
            // announced. For example, two 4,096-byte chunks raise downloaded by 8,192.
            auto bytes = download_update(release, [app](std::size_t length, std::optional<std::uint64_t> total) {
                update_progress(app, [length, total](StartupStatus& s) {
                    s.downloaded += length;
                    s.total = total;
                });
            });
            if (!bytes) {
                failure = format_updater_error(bytes.error());
            } else if (auto verified = verify_update_signature(release, bytes.value()); !verified) {
                failure = format_updater_error(verified.error());
            } else {
                update_progress(app, [](StartupStatus& s) { s.phase = "installing"; });
                auto installed = install_update_package(release, bytes.value());
                if (installed) platform::restart_app(app);
                failure = format_updater_error(installed.error());
            }
        }
    }
    // Start-up failures reach stderr only; the user sees no notification.
    if (failure) platform::print_to_stderr("startup update failed: " + *failure + "\n");

    update_progress(app, [](StartupStatus& s) { s.phase = "starting"; });

    // The flag is read before every sleep; the wait counts requested sleep
    // time, so a slow machine waits longer rather than revealing early.
    const auto& startup = platform::lookup_state<Startup>(app);
    platform::Duration waited{};
    // If the page never reports loaded, this runs 80 times (80 × 100 ms = 8 s), then reveals the
    // window anyway.
    while (!startup.main_page_loaded.load(std::memory_order_relaxed) && waited < kMainPageWait) {
        sleep_for(kMainPagePoll);
        // Duration is summed through nanoseconds, since waited grows by exactly one poll period
        // each step.
        waited = platform::Duration::from_nanos(waited.total_nanos() + kMainPagePoll.total_nanos());
    }
    reveal_main_window(app);
    // The launch window is closed only if it still exists.
    if (auto launch = platform::get_webview_window(app, kLaunchWindow)) (void)platform::close_window(*launch);
}

}  // namespace tovel_desktop::updater
