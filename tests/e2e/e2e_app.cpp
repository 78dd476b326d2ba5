// A small program on the desktop backend for the end-to-end checks: one
// window on the page named by E2E_START_URL, with an initialization script,
// hooks and a tray, whose every event is written as one JSON line to the
// file E2E_REPORT. The page's calls reach four commands of its own.
#include <fstream>
#include <mutex>

#include "platform/access.h"
#include "platform/app.h"
#include "platform/backend.h"
#include "platform/command.h"
#include "platform/json.h"
#include "platform/plugins.h"
#include "platform/services.h"
#include "platform/tray.h"
#include "platform/window.h"

namespace {

// Returns the fallback only when the variable is unset; a variable set to an empty string yields
// "".
std::string env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// Appends one line per call to the file named by E2E_REPORT, reopening it each time so that lines
// from every call and every run accumulate. The static mutex keeps lines whole, because hooks,
// commands and task threads all report here. If the file cannot be opened, the line is dropped
// without an error.
void report(const std::string& json_object) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::ofstream out(env("E2E_REPORT"), std::ios::app);
    out << json_object << "\n";
}

// Example: event("menu", "\"id\":\"quit\"") gives {"event":"menu","id":"quit"}. fields must
// already be JSON members without braces, because they are pasted in as they stand.
std::string event(const std::string& name, const std::string& fields = "") {
    return "{\"event\":" + platform::json_quote(name) + (fields.empty() ? "" : "," + fields) + "}";
}

// The embedded pages of the local origin: a page whose script is admitted
// by its hash and reports through the bridge.
class Assets final : public platform::AssetProvider {
public:
    // Serves the local origin's two files by path, and any other key gives nullopt. The script
    // calls e2e_report, which only the local-pages capability grants, and then writes the answer
    // into the page title.
    std::optional<std::string> get(std::string_view key) const override {
        if (key == "/index.html")
            return std::string(
                "<!doctype html><html><head><script src=\"local.js\"></script></head><body>local</body></html>");
        if (key == "/local.js")
            return std::string(
                "window.__TOVEL__.invoke('e2e_report', {what: 'local page', url: location.href})"
                ".then(r => document.title = 'reported ' + r);");
        return std::nullopt;
    }
    std::vector<HashSource> csp_hashes(std::string_view) const override { return {}; }
    std::vector<std::pair<std::string, std::string>> list() const override { return {}; }
};

// Declares one permission per command, named "allow-" plus the command with underscores turned
// into hyphens (e2e_go_local becomes allow-e2e-go-local). It then resolves two capabilities for
// window "main". Server pages get the e2e commands except e2e_report, plus the window commands,
// and local pages get only e2e_report. A capability that fails to resolve ends the program.
platform::AccessData access_data(const std::string& server_origin) {
    platform::AccessData data;
    // Capabilities name the permissions under the app manifest without a prefix, and those under
    // core:window with "core:window:" in front.
    auto& app = data.manifests[std::string(platform::kAppManifestKey)];
    for (const char* command : {"e2e_echo", "e2e_fail", "e2e_notify", "e2e_open", "e2e_report", "e2e_go_local"}) {
        std::string id = std::string("allow-") + command;
        for (auto& c : id)
            if (c == '_') c = '-';
        app.permissions[id] = platform::Permission{id, std::nullopt, {command}, {}};
    }
    auto& window = data.manifests["core:window"];
    for (const char* command :
         {"close", "minimize", "toggle_maximize", "internal_toggle_maximize", "is_maximized", "start_dragging"}) {
        std::string id = std::string("allow-") + command;
        for (auto& c : id)
            if (c == '_') c = '-';
        window.permissions[id] = platform::Permission{id, std::nullopt, {command}, {}};
    }
    platform::Capability server;
    server.identifier = "fake-server";
    server.remote_urls = {server_origin + "/*"};
    server.windows = {"main"};
    server.permissions = {"allow-e2e-echo",
                          "allow-e2e-fail",
                          "allow-e2e-notify",
                          "allow-e2e-open",
                          "allow-e2e-go-local",
                          "core:window:allow-close",
                          "core:window:allow-is-maximized",
                          "core:window:allow-minimize",
                          "core:window:allow-toggle-maximize",
                          "core:window:allow-internal-toggle-maximize",
                          "core:window:allow-start-dragging"};
    platform::Capability local;
    local.identifier = "local-pages";
    local.local = true;
    local.windows = {"main"};
    local.permissions = {"allow-e2e-report"};
    // Both capabilities are resolved into the same data.allowed and data.denied, so the returned
    // AccessData carries both.
    for (const auto& c : {server, local})
        if (auto r = platform::resolve_capability(data.manifests, c, data.allowed, data.denied); !r)
            platform::fatal("bad e2e capability: " + r.error().message);
    return data;
}

// Returns true after resolving or rejecting a call to one of the program's own commands. For any
// other name it returns false and leaves the call unanswered here.
bool handle_command(platform::Invocation& call) {
    const std::string& name = call.name();
    if (name == "e2e_echo") {
        // An absent image gives an empty optional. An argument that cannot be read as bytes
        // rejects the call with the reading error.
        auto image = platform::read_command_argument<std::optional<std::vector<std::uint8_t>>>(call, "image");
        if (!image) {
            call.reject(platform::json_quote(image.error().message));
            return true;
        }
        std::uint64_t sum = 0;
        if (image.value())
            for (auto b : *image.value()) sum += b;
        // The raw arguments come back as a quoted JSON string, not as an object. Example: an image
        // of bytes 1, 2 and 3 gives image_length 3 and image_sum 6, while no image gives null and
        // 0.
        call.resolve("{\"page\":" + platform::json_quote(call.page_url()) +
                     ",\"args\":" + platform::json_quote(call.payload().json) +
                     ",\"image_length\":" + (image.value() ? std::to_string(image.value()->size()) : "null") +
                     ",\"image_sum\":" + std::to_string(sum) + "}");
        return true;
    }
    if (name == "e2e_fail") {
        call.reject("{\"reason\":\"asked to fail\"}");
        return true;
    }
    if (name == "e2e_notify") {
        auto title = platform::read_command_argument<std::string>(call, "title");
        auto body = platform::read_command_argument<std::string>(call, "body");
        auto picture = platform::read_command_argument<std::string>(call, "picture");
        // A missing or unreadable title or body falls back to "" or "e2e body", and a missing
        // picture stays unset. The toast's outcome is always resolved, never rejected: null on
        // success, otherwise the quoted error message.
        platform::ToastRequestData toast{"org.tovel.desktop", title ? title.value() : "",
                                         body ? body.value() : "e2e body",
                                         picture ? std::optional<std::string>(picture.value()) : std::nullopt, ""};
        auto r = platform::show_toast(call.app(), toast);
        call.resolve(r ? "null" : platform::json_quote(r.error().message));
        return true;
    }
    if (name == "e2e_go_local") {
        // To the program's own local page.
        auto base = platform::url::parse_url(platform::local_app_origin(call.app()));
        auto w = platform::get_webview_window(call.app(), "main");
        auto r = w && base ? platform::navigate_webview(*w, *platform::url::parse_url("index.html", &*base))
                           : platform::Result<void>(platform::Error("no main window"));
        call.resolve(r ? "null" : platform::json_quote(r.error().message));
        return true;
    }
    if (name == "e2e_open") {
        auto url = platform::read_command_argument<std::string>(call, "url");
        // An unreadable url argument is passed on as the error, so the page receives its message
        // as the resolved value, just as for a failed open.
        auto r =
            url ? platform::open_with_default_handler(call.app(), url.value()) : platform::Result<void>(url.error());
        call.resolve(r ? "\"opened\"" : platform::json_quote(r.error().message));
        return true;
    }
    if (name == "e2e_report") {
        // Unlike e2e_echo, the payload is pasted in raw, so args appears in the report line as a
        // JSON object.
        report(event("page_report",
                     "\"page\":" + platform::json_quote(call.page_url()) + ",\"args\":" + call.payload().json));
        call.resolve("\"ok\"");
        return true;
    }
    return false;
}

// The UI-thread rule as the simulator keeps it: requests made on the UI
// thread take effect at once; requests from another thread run there in
// the order made, each waited for.
void check_ui_thread_rule(const platform::App& app) {
    // setup calls this once the main window exists. window_info is read straight after each of the
    // first two calls, with nothing pumped in between, to see whether the change has already taken
    // effect.
    auto w = *platform::get_webview_window(app, "main");
    platform::Backend& b = platform::backend();
    (void)platform::hide_window(w);
    const bool hidden_at_once = !b.window_info("main").value().visible;
    (void)platform::show_window(w);
    const bool shown_at_once = b.window_info("main").value().visible;
    // Everything below runs on a task thread, so each request made there goes through the
    // cross-thread path.
    platform::spawn_async_task(app, [w, hidden_at_once, shown_at_once] {
        platform::Backend& backend = platform::backend();
        auto order = std::make_shared<std::vector<int>>();
        bool all_on_ui = true;
        for (int i = 0; i < 200; ++i) {
            // Every second request waits for its outcome, the others only queue.
            if (i % 2) {
                // When i % 4 == 1 the window is hidden (1, 5, 9, ...), and when i % 4 == 3 it is
                // shown (3, 7, ..., 199). The last waited request therefore shows the window, and
                // visible_after should read true.
                auto r = i % 4 == 1 ? platform::hide_window(w) : platform::show_window(w);
                all_on_ui = all_on_ui && r.ok();
            }
            // Each iteration posts a marker carrying its index. If posted work runs in the order
            // it was made, the markers land as 0 to 199, interleaved with the waited requests.
            backend.post_to_ui([order, i] { order->push_back(i); });
        }
        auto visible = platform::get_webview_window(w.app(), "main");
        // This is posted after all 200 markers, so under the rule it runs last and sees the whole
        // list. in_order needs exactly 200 entries, each equal to its position.
        backend.post_to_ui([order, hidden_at_once, shown_at_once, all_on_ui, visible] {
            bool in_order = order->size() == 200;
            for (std::size_t i = 0; in_order && i < order->size(); ++i) in_order = (*order)[i] == static_cast<int>(i);
            report(event("contract", std::string("\"hidden_at_once\":") + (hidden_at_once ? "true" : "false") +
                                         ",\"shown_at_once\":" + (shown_at_once ? "true" : "false") +
                                         ",\"in_order\":" + (in_order ? "true" : "false") + ",\"posted_requests_ok\":" +
                                         (all_on_ui ? "true" : "false") + ",\"visible_after\":" +
                                         (platform::backend().window_info("main").value().visible ? "true" : "false")));
        });
    });
}

// Builds the main window with its hooks, then the tray, and reports setup last. Any error returned
// before that point means no setup line is written.
platform::Result<void> setup(const platform::App& app) {
    const std::string server = env("E2E_SERVER_ORIGIN");
    platform::WindowOptions o;
    o.label = "main";
    auto start = platform::url::parse_url(env("E2E_START_URL"));
    if (!start) return platform::Error("E2E_START_URL does not parse");
    o.start = platform::StartPage::external(*start);
    o.title = "Tovel e2e";
    o.inner_size = platform::LogicalSize{900, 640};
    o.min_inner_size = platform::LogicalSize{400, 300};
    // Centred, clear of the tray host in the top left corner.
    o.center = true;
    // Decorations are on unless E2E_DECORATIONS is set to something other than "1".
    o.decorations = env("E2E_DECORATIONS", "1") == "1";
    o.init_scripts = {{"document.documentElement.dataset.e2eInit = 'yes';", true}};
    auto server_url = platform::url::parse_url(server + "/");
    auto local_url = platform::url::parse_url(platform::local_app_origin(app));
    // Allows a target whose origin equals the server origin or the local origin, skipping either
    // one if it failed to parse; about, data and blob URLs also pass. Everything else is refused
    // and reported, and http, https and mailto targets are handed to the default handler instead.
    o.hooks.on_navigation = [server_url, local_url, app](const platform::url::Url& target) {
        for (const auto& allowed : {server_url, local_url})
            if (allowed &&
                platform::url::same_origin(platform::url::url_origin(target), platform::url::url_origin(*allowed)))
                return true;
        if (target.scheme == "about" || target.scheme == "data" || target.scheme == "blob") return true;
        report(event("navigation_refused", "\"url\":" + platform::json_quote(target.href())));
        if (target.scheme == "http" || target.scheme == "https" || target.scheme == "mailto")
            (void)platform::open_with_default_handler(app, target.href());
        return false;
    };
    // Every new-window request is reported and denied.
    o.hooks.on_new_window = [](const platform::url::Url& target, const platform::WindowFeatures&) {
        report(event("new_window", "\"url\":" + platform::json_quote(target.href())));
        return platform::NewWindowAnswer::Deny;
    };
    o.hooks.on_permission_request = [](const platform::Webview& w, std::uint32_t kind) {
        auto page = platform::get_webview_url(w);
        report(event("permission", "\"kind\":" + std::to_string(kind) +
                                       ",\"page\":" + platform::json_quote(page ? page.value().href() : "")));
        // Kinds 0 and 1 are allowed. Every other kind is reported and then left to the default
        // answer.
        return kind <= 1 ? platform::PermissionAnswer::Allow : platform::PermissionAnswer::Default;
    };
    o.hooks.on_page_load = [](const platform::Window&, const platform::url::Url& url, platform::PageLoadEvent e) {
        report(event(e == platform::PageLoadEvent::Finished ? "load_finished" : "load_started",
                     "\"url\":" + platform::json_quote(url.href())));
    };
    auto window = platform::create_webview_window(app, std::move(o));
    if (!window) return window.take_error();

    // The ids "open" and "quit" are what on_menu_event receives. Only "quit" does more than
    // report: it exits with status 0.
    auto open = platform::create_menu_item(app, "open", "Open e2e", true);
    auto separator = platform::create_menu_separator(app);
    auto quit = platform::create_menu_item(app, "quit", "Quit e2e", true);
    if (!open || !separator || !quit) return platform::Error("menu items could not be made");
    auto menu = platform::create_menu(app, {open.value(), separator.value(), quit.value()});
    if (!menu) return menu.take_error();
    auto tray = platform::tray_builder("tray");
    tray.tooltip = "Tovel e2e tray";
    // This is whatever make_context stored, which may be empty; the setup report records which
    // case occurred.
    tray.icon = app.default_window_icon();
    tray.menu = menu.value();
    tray.menu_on_left_click = false;
    tray.on_menu_event = [](const platform::App& a, const std::string& id) {
        report(event("menu", "\"id\":" + platform::json_quote(id)));
        if (id == "quit") platform::exit_app(a, 0);
    };
    tray.on_tray_icon_event = [](const platform::TrayIcon&, const platform::TrayIconEvent& e) {
        using Kind = platform::TrayIconEvent::Kind;
        // Kinds other than click and double click are reported as "other", and buttons other than
        // left and right as "middle".
        const char* kind = e.kind == Kind::Click ? "click" : e.kind == Kind::DoubleClick ? "double_click" : "other";
        const char* button = e.button == platform::MouseButton::Left    ? "left"
                             : e.button == platform::MouseButton::Right ? "right"
                                                                        : "middle";
        const char* state = e.state == platform::MouseButtonState::Down ? "down" : "up";
        report(event("tray", std::string("\"kind\":\"") + kind + "\",\"button\":\"" + button + "\",\"state\":\"" +
                                 state + "\""));
    };
    if (auto t = platform::build_tray_icon(app, std::move(tray)); !t) return t.take_error();
    // The contract check runs only when E2E_CONTRACT is exactly "1", and its report comes later,
    // from the posted task.
    if (env("E2E_CONTRACT") == "1") check_ui_thread_rule(app);
    report(event("setup", "\"local_origin\":" + platform::json_quote(platform::local_app_origin(app)) +
                              ",\"icon\":" + (app.default_window_icon() ? "true" : "false")));
    return platform::success();
}

// Runs through build_context_on_thread with the Assets instance. Besides the fixed config, it adds
// the access data for E2E_SERVER_ORIGIN. When the backend offers an icon source, it also adds a 32
// by 32 window icon read from the program icon.
platform::AppContext make_context(std::unique_ptr<platform::AssetProvider> assets) {
    platform::AppContext context;
    context.config.identifier = "org.tovel.desktop.e2e";
    context.config.product_name = "Tovel e2e";
    context.config.content_security_policy = "default-src 'self'; script-src 'self'";
    context.assets = std::move(assets);
    context.access = access_data(env("E2E_SERVER_ORIGIN"));
    if (auto* icons = platform::backend().icon_source()) {
        // The backend's own icon, read the way the client reads it.
        auto icon = icons->load_program_icon(platform::IconSource::kProgramIconId, 32, 32);
        auto bitmaps = icons->icon_bitmaps(icon);
        // 32 * 32 pixels of 4 bytes each, 4096 bytes in all.
        std::vector<std::uint8_t> pixels(32 * 32 * 4);
        // The icon is used only when a colour bitmap exists and read_bitmap returns 32; otherwise
        // the context has no default window icon.
        if (bitmaps.color && icons->read_bitmap(bitmaps.color, 32, 32, pixels) == 32u) {
            // Swaps the first and third byte of every 4-byte pixel before the buffer becomes an
            // RgbaImage.
            for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
            context.default_window_icon = platform::RgbaImage{32, 32, std::move(pixels)};
        }
    }
    return context;
}

}  // namespace

int main() {
    platform::install_default_backend();
    platform::Builder builder;
    // A second launch is reported with its arguments and working directory, and the existing main
    // window is focused.
    platform::register_plugin(
        builder, platform::single_instance_plugin([](const platform::App& app, const std::vector<std::string>& args,
                                                     const std::string& cwd) {
            report(event("second_instance", "\"args\":" + platform::json_array(args, platform::json_quote) +
                                                ",\"cwd\":" + platform::json_quote(cwd)));
            if (auto w = platform::get_webview_window(app, "main")) (void)platform::focus_window(*w);
        }));
    platform::WindowStateOptions ws;
    // Only the size and position flags are passed to the window-state plugin.
    ws.state_flags = platform::state_flags::size | platform::state_flags::position;
    platform::register_plugin(builder, platform::window_state_plugin(ws));
    platform::set_app_handlers(builder,
                               {handle_command, setup, [](const platform::Window& w, platform::WindowEvent& e) {
                                    if (e.kind != platform::WindowEventKind::CloseRequested) return;
                                    report(event("close_requested", "\"label\":" + platform::json_quote(w.label())));
                                    // Closing is refused by default; setting E2E_REFUSE_CLOSE to
                                    // anything other than "1" lets the window close.
                                    if (env("E2E_REFUSE_CLOSE", "1") == "1") platform::prevent_window_close(e);
                                }});
    auto context = platform::build_context_on_thread(std::make_unique<Assets>(), &make_context);
    auto app = platform::build_app(std::move(builder), std::move(context));
    // On failure, the error's debug text goes into the fatal message.
    if (!app) platform::fatal("failed to start the e2e app: " + app.error().debug);
    platform::run_event_loop(app.value());
}
