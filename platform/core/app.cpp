/*
 * Runs the app-wide machinery: a store with one record per type, process-ending errors, building
 * and registering the running app, the event loop with its setup hook, exit and restart, and
 * command invocations. build_app first creates the backend's event loop, then makes the shared
 * AppCore and sets it as the backend's sink. It initializes the core components and then each
 * plugin in registration order, and publishes the core as the running app only if every step
 * succeeds. run_event_loop then runs the setup hook from inside the loop. release_running_app
 * withdraws the published core and empties its handler maps. Each Invocation may be answered only
 * once.
 */
#include "platform/app.h"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/app_core.h"
#include "platform/backend.h"
#include "platform/command.h"

namespace platform {

// --- State -------------------------------------------------------------------

bool StateStore::add(std::type_index type, std::string type_name, std::shared_ptr<void> record) {
    // Keyed by exact type: a second record for the same type is refused, and the first one stays.
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.type == type) return false;
    entries_.push_back({type, std::move(type_name), std::move(record)});
    return true;
}

// Linear scan; returns nullptr when no record of that type exists.
void* StateStore::find(std::type_index type) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.type == type) return e.record.get();
    return nullptr;
}

std::vector<std::string> StateStore::type_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& e : entries_) names.push_back(e.name);
    return names;
}

// The buffer from `__cxa_demangle` is freed with std::free. If demangling fails, the raw mangled
// name is returned.
std::string demangled_type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Flushes stdout before writing, so earlier output appears first. `_Exit` ends the process without
// destructors or atexit handlers.
void fatal(std::string_view message) {
    if (has_backend()) backend().fatal(message);
    std::string line(message);
    line += '\n';
    std::fflush(stdout);
    // A single write, so the message is never interleaved with other output.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(1);
}

void Backend::fatal(std::string_view message) {
    std::string line(message);
    line += '\n';
    std::fflush(stdout);
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(1);
}

// --- App handle --------------------------------------------------------------

const AppConfig& App::config() const { return core_->context.config; }
const PackageIdentity& App::package() const { return core_->context.package; }
const std::optional<RgbaImage>& App::default_window_icon() const { return core_->context.default_window_icon; }
const AssetProvider& App::assets() const { return *core_->context.assets; }

StateStore& state_store(const App& app) { return *app.core().state; }

// --- Builder -----------------------------------------------------------------

Builder::Builder() : state_(std::make_shared<StateStore>()) {}

// Registration order is the order in which build_app initializes plugins.
void register_plugin(Builder& builder, Plugin plugin) { builder.plugins().push_back(std::move(plugin)); }

void set_app_handlers(Builder& builder, AppHandlers handlers) { builder.handlers() = std::move(handlers); }

// --- Context thread ----------------------------------------------------------

namespace {

// Carries the factory, its input and its result between the calling thread and the worker thread.
struct ContextJob {
    AppContext (*make)(std::unique_ptr<AssetProvider>);
    std::unique_ptr<AssetProvider> assets;
    std::optional<AppContext> result;
};

void* run_context_job(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    job->result.emplace(job->make(std::move(job->assets)));
    return nullptr;
}

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

}  // namespace

// Runs `make` on a new thread with an 8 MiB stack and blocks until it finishes. `job` lives on
// this stack, which is sound only because of the join below.
AppContext build_context_on_thread(std::unique_ptr<AssetProvider> assets,
                                   AppContext (*make)(std::unique_ptr<AssetProvider>)) {
    ContextJob job{make, std::move(assets), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, run_context_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc) + " (os error " +
              std::to_string(rc) + ")");
    }
    pthread_join(thread, nullptr);
    // Guards the move from an empty optional.
    if (!job.result) fatal("the configuration thread ended without a context");
    return std::move(*job.result);
}

// --- Build -------------------------------------------------------------------

namespace {

// Escapes only quotes and backslashes: a"b becomes "a\"b". Used to build the detailed error texts
// in build_app.
std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

namespace {
// A weak reference, so the registry never keeps a core alive on its own.
std::mutex running_mutex;
std::weak_ptr<AppCore> running_core;
}  // namespace

std::optional<App> running_app() {
    std::lock_guard lock(running_mutex);
    if (auto core = running_core.lock()) return App(core);
    return std::nullopt;
}

// The registry is cleared before the core is touched. The maps are swapped out under the core's
// mutex, and their contents are destroyed when this function returns, after the lock is released.
void release_running_app() {
    std::shared_ptr<AppCore> core;
    {
        std::lock_guard lock(running_mutex);
        core = running_core.lock();
        running_core.reset();
    }
    if (!core) return;
    std::map<std::string, WebviewHooks> hooks;
    std::map<std::string, AppCore::TrayHandlers> trays;
    std::map<std::string, std::vector<std::function<void(const std::string&)>>> listeners;
    {
        std::lock_guard lock(core->mutex);
        hooks.swap(core->hooks);
        trays.swap(core->trays);
        listeners.swap(core->listeners);
    }
    core->handlers = {};
    core->second_instance_callback = nullptr;
    core->state = std::make_shared<StateStore>();
}

// If the event loop cannot be created, an error is returned before any core exists.
Result<App> build_app(Builder&& builder, AppContext&& context) {
    Backend& b = backend();
    if (auto loop = b.create_event_loop(); !loop) {
        const auto& e = loop.error();
        return Error(e.message, "Runtime(CreateEventLoop(" + debug_quote(e.message) + "))");
    }
    auto core = std::make_shared<AppCore>(b, builder.state_, std::move(builder.handlers_), std::move(context));
    // The core keeps a reference to itself.
    core->self = core;
    for (const auto& plugin : builder.plugins_) core->plugin_names.push_back(plugin.name);
    for (const auto& [key, value] : core->context.config.plugin_settings) core->plugin_settings[key] = value;
    b.set_sink(core.get());
    App app = core->handle();

    // The framework's own core components come first; they need no settings.
    b.component_initialized("core");
    for (auto& plugin : builder.plugins_) {
        auto it = core->plugin_settings.find(plugin.name);
        // A plugin without settings receives the JSON text "null".
        std::string_view settings = it == core->plugin_settings.end() ? std::string_view("null") : it->second;
        if (plugin.initialize) {
            // The first plugin that fails stops the build. The core is then never published, and
            // later plugins are not initialized.
            if (auto r = plugin.initialize(app, settings); !r) {
                const auto& e = r.error();
                return Error(e.message,
                             "PluginInitialization(" + debug_quote(plugin.name) + ", " + debug_quote(e.message) + ")");
            }
        }
        b.component_initialized(plugin.name);
    }
    if (core->context.assets) core->context.assets->on_setup();
    {
        std::lock_guard lock(running_mutex);
        running_core = core;
    }
    return app;
}

void run_event_loop(const App& app) {
    Backend& b = app.core().backend;
    // The setup hook runs on the loop, and its failure ends the process.
    int code = b.run_loop([app] {
        const auto& setup = app.core().handlers.setup;
        if (!setup) return;
        if (auto r = setup(app); !r)
            fatal("Failed to setup app: error encountered during setup hook: " + r.error().display());
    });
    b.exit_process(code);
    std::_Exit(code);  // a backend's exit never comes back
}

// Window state is saved first. Tray icons are removed on the UI thread, and the call waits for
// that before the process exits.
void exit_app(const App& app, int code) {
    Backend& b = app.core().backend;
    app.core().window_store.save();
    (void)on_ui_thread<Result<void>>(b, [&b] {
        b.remove_tray_icons();
        return success();
    });
    b.exit_process(code);
    std::_Exit(code);
}

void restart_app(const App& app) {
    Backend& b = app.core().backend;
    app.core().window_store.save();
    (void)on_ui_thread<Result<void>>(b, [&b] {
        b.remove_tray_icons();
        return success();
    });
    b.restart_process();
    std::_Exit(0);
}

// Tray removal waits on the UI thread, while hiding windows is only posted and not awaited.
void cleanup_before_exit(const App& app) {
    AppCore& core = app.core();
    Backend& b = core.backend;
    (void)on_ui_thread<Result<void>>(b, [&core, &b] {
        b.remove_tray_icons();
        // The icons' handlers go with them; a handler running right now
        // holds its own copy.
        std::lock_guard lock(core.mutex);
        core.trays.clear();
        return success();
    });
    (void)b.post_to_ui([&b] {
        for (const auto& label : b.window_labels()) (void)b.window_op(label, WindowOp::Hide);
    });
}

// --- Commands ----------------------------------------------------------------

Invocation::Invocation(App app, std::string name, CommandPayload payload, std::string window_label,
                       std::string webview_label, std::string page_url, CommandReply reply)
    : app_(std::move(app)),
      name_(std::move(name)),
      payload_(std::move(payload)),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      page_url_(std::move(page_url)),
      reply_(std::move(reply)),
      answered_(std::make_shared<bool>(false)) {}

// `answered_` is shared by copies of the invocation, so answering through any copy counts. A
// second answer ends the process. Without a reply callback, only the flag is set.
void Invocation::resolve(std::string json_text) {
    if (*answered_) fatal("a command call was answered twice: " + name_);
    *answered_ = true;
    if (reply_) reply_(true, std::move(json_text));
}

void Invocation::reject(std::string json_value) {
    if (*answered_) fatal("a command call was answered twice: " + name_);
    *answered_ = true;
    if (reply_) reply_(false, std::move(json_value));
}

}  // namespace platform
