// The eleven commands that pages call.
#include "capability.h"
#include "handoff.h"
#include "main_window.h"
#include "notify.h"
#include "platform/json.h"
#include "platform/services.h"
#include "program.h"
#include "server.h"
#include "server_state.h"
#include "updater.h"
#include "updater_state.h"

namespace tovel_desktop {
namespace {

using Bytes = std::optional<std::vector<std::uint8_t>>;

// Each failure path ends here, so every rejection is the message encoded as a JSON string literal
// rather than raw text.
void reject(platform::Invocation& call, const std::string& text) { call.reject(platform::json_quote(text)); }

// Yields a JSON string or the bare literal null, so an absent value is written as null.
std::string json_optional_string(const std::optional<std::string>& s) { return s ? platform::json_quote(*s) : "null"; }

// Reads title, body and image in that order and rejects on the first argument that cannot be read;
// image is optional bytes, and null is resolved only once the notification has been shown.
void notify(platform::Invocation& call) {
    auto title = platform::read_command_argument<std::string>(call, "title");
    if (!title) return reject(call, title.error().message);
    auto body = platform::read_command_argument<std::string>(call, "body");
    if (!body) return reject(call, body.error().message);
    auto image = platform::read_command_argument<Bytes>(call, "image");
    if (!image) return reject(call, image.error().message);
    auto shown = show_notification(call.app(), std::move(title.value()), std::move(body.value()), std::move(image.value()));
    if (!shown) return reject(call, shown.error().message);
    call.resolve("null");
}

// The road from the connect page into a server. The steps run in exactly
// this order: the grant before the file, the file before ServerState,
// ServerState before the navigation.
void connect(platform::Invocation& call) {
    const auto& app = call.app();
    // The calling window is read before anything else, so the navigation at the end goes to the
    // window that asked.
    auto window = platform::read_calling_window(call);
    if (!window) return reject(call, window.error().message);
    auto& current = platform::lookup_state<server::ServerState>(app);
    auto url = platform::read_command_argument<std::string>(call, "url");
    if (!url) return reject(call, url.error().message);

    // The result is either a display sentence, which is rejected as it stands, or the normalized
    // origin URL.
    auto address = server::normalize_server_address(url.value());
    if (auto* sentence = std::get_if<std::string>(&address)) return reject(call, *sentence);
    const auto& origin = std::get<platform::url::Url>(address);
    // A failed grant ends the command before anything is stored or set, so no server is saved or
    // made current without its capability.
    if (auto r = grant_server_capability(app, origin); !r) return reject(call, r.error().message);
    if (auto r = server::store_server(app, origin); !r) return reject(call, r.error().message);
    current.set(origin);
    // The fixed path is resolved against the origin, so an origin O leads to O's /channels/me.
    auto parsed = platform::url::parse("/channels/me", &origin);
    if (auto* error = std::get_if<platform::url::ParseError>(&parsed)) return reject(call, error->message);
    if (auto r = platform::navigate_webview(window.value(), std::get<platform::url::Url>(parsed)); !r)
        return reject(call, r.error().message);
    call.resolve("null");
}

// The result of apply_badge is not checked, so null is resolved once both arguments have been
// read.
void set_badge(platform::Invocation& call) {
    auto count = platform::read_command_argument<std::uint32_t>(call, "count");
    if (!count) return reject(call, count.error().message);
    auto overlay = platform::read_command_argument<Bytes>(call, "overlay");
    if (!overlay) return reject(call, overlay.error().message);
    apply_badge(call.app(), count.value(), overlay.value());
    call.resolve("null");
}

// Takes no arguments and cannot reject; the package version is formatted and sent as a JSON
// string.
void app_version(platform::Invocation& call) {
    call.resolve(platform::json_quote(platform::format_version(call.app().package().version)));
}

void change_server(platform::Invocation& call) {
    if (auto r = show_connect_page(call.app()); !r) return reject(call, r.error().message);
    call.resolve("null");
}

// Only the version is copied out inside the guard, so the lock covers just that copy; with nothing
// staged the reply is {"version":null}.
void update_status(platform::Invocation& call) {
    auto version = platform::lookup_state<updater::PendingUpdate>(call.app()).staged.with(
        [](const std::optional<updater::StagedUpdate>& staged) -> std::optional<std::string> {
            if (!staged) return std::nullopt;
            return staged->update.version;
        });
    call.resolve("{\"version\":" + json_optional_string(version) + "}");
}

// Reports the server as load_saved_server returns it, not ServerState; the dev field is the
// literal false.
void current_server(platform::Invocation& call) {
    auto saved = server::load_saved_server(call.app());
    std::optional<std::string> url;
    if (saved) url = saved->href();
    call.resolve("{\"url\":" + json_optional_string(url) + ",\"dev\":false}");
}

// The result of restart_to_update is not inspected; null is resolved if the call returns.
void install_update(platform::Invocation& call) {
    updater::restart_to_update(call.app());
    call.resolve("null");
}

// One copy of the progress supplies all four fields, so they come from the same moment; an unknown
// total is written as null.
void startup_status(platform::Invocation& call) {
    auto status = platform::lookup_state<updater::Startup>(call.app()).progress.copy();
    call.resolve("{\"phase\":" + platform::json_quote(status.phase) + ",\"version\":" +
                 json_optional_string(status.version) + ",\"downloaded\":" + std::to_string(status.downloaded) +
                 ",\"total\":" + (status.total ? std::to_string(*status.total) : std::string("null")) + "}");
}

void begin_login(platform::Invocation& call) {
    if (auto r = begin_browser_login(call.app()); !r) return reject(call, r.error().message);
    call.resolve("null");
}

// Any kind other than exactly "camera", including an unknown word, opens the microphone privacy
// page.
void open_privacy_settings(platform::Invocation& call) {
    auto kind = platform::read_command_argument<std::string>(call, "kind");
    if (!kind) return reject(call, kind.error().message);
    const char* page = kind.value() == "camera" ? "ms-settings:privacy-webcam" : "ms-settings:privacy-microphone";
    if (auto r = platform::open_with_default_handler(call.app(), page); !r) return reject(call, r.error().message);
    call.resolve("null");
}

// Pairs a command name with its handler for the table below.
struct Command {
    std::string_view name;
    void (*run)(platform::Invocation&);
};

constexpr Command kCommands[] = {
    {"notify", notify},
    {"connect", connect},
    {"set_badge", set_badge},
    {"app_version", app_version},
    {"change_server", change_server},
    {"update_status", update_status},
    {"current_server", current_server},
    {"install_update", install_update},
    {"startup_status", startup_status},
    {"begin_browser_login", begin_login},
    {"open_privacy_settings", open_privacy_settings},
};

}  // namespace

// Names are matched exactly and the first match runs; every handler resolves or rejects on each of
// its paths, so true means the call has been answered, and false leaves an unknown name untouched
// for the caller.
bool handle_command(platform::Invocation& call) {
    for (const auto& command : kCommands) {
        if (command.name == call.name()) {
            command.run(call);
            return true;
        }
    }
    return false;
}

}  // namespace tovel_desktop
