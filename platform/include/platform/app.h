// The application framework: builder, components, state by type, handlers,
// the build and the UI event loop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/context.h"
#include "platform/result.h"

namespace platform {

class AppCore;
class Invocation;
class Window;
struct WindowEvent;

// A cheap, copyable handle to the running application, usable from any thread.
class App {
public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    AppCore& core() const { return *core_; }
    const AppConfig& config() const;
    const PackageIdentity& package() const;
    const std::optional<RgbaImage>& default_window_icon() const;
    const AssetProvider& assets() const;

private:
    std::shared_ptr<AppCore> core_;
};

// --- Shared state by type -----------------------------------------------

// One record per type for the life of the process.
class StateStore {
public:
    // False (and nothing stored) when a record of that type exists already.
    bool add(std::type_index type, std::string type_name, std::shared_ptr<void> record);
    void* find(std::type_index type) const;
    std::vector<std::string> type_names() const;  // in registration order

private:
    struct Entry {
        std::type_index type;
        std::string name;
        std::shared_ptr<void> record;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

std::string demangled_type_name(const std::type_info& type);
[[noreturn]] void fatal(std::string_view message);

// --- Components -----------------------------------------------------------

struct Plugin {
    std::string name;  // registration name; also the key of its settings
    // Runs while the application is built, in registration order, after the
    // framework's core; gets the component settings (JSON text, "null" if none).
    std::function<Result<void>(const App&, std::string_view settings)> initialize;
};

// --- Handlers -------------------------------------------------------------

struct AppHandlers {
    // Returns true when it handled (and answered) the call.
    std::function<bool(Invocation&)> command;
    std::function<Result<void>(const App&)> setup;
    std::function<void(const Window&, WindowEvent&)> window_event;
};

class Builder {
public:
    Builder();
    StateStore& state() { return *state_; }
    std::vector<Plugin>& plugins() { return plugins_; }
    AppHandlers& handlers() { return handlers_; }

private:
    friend Result<App> build_app(Builder&&, AppContext&&);
    std::shared_ptr<StateStore> state_;
    std::vector<Plugin> plugins_;
    AppHandlers handlers_;
};

void register_plugin(Builder& builder, Plugin plugin);
void set_app_handlers(Builder& builder, AppHandlers handlers);

StateStore& state_store(const App& app);

template <typename T, typename... Args>
bool manage_state(StateStore& store, Args&&... args) {
    return store.add(typeid(T), demangled_type_name(typeid(T)), std::make_shared<T>(std::forward<Args>(args)...));
}
template <typename T, typename... Args>
bool manage_state(Builder& builder, Args&&... args) {
    return manage_state<T>(builder.state(), std::forward<Args>(args)...);
}
template <typename T, typename... Args>
bool manage_state(const App& app, Args&&... args) {
    return manage_state<T>(state_store(app), std::forward<Args>(args)...);
}

// The record of type T; a type that was never registered ends the process
// with a message naming it.
template <typename T>
T& lookup_state(const App& app) {
    void* record = state_store(app).find(typeid(T));
    if (!record) fatal("state not managed for type " + demangled_type_name(typeid(T)));
    return *static_cast<T*>(record);
}
template <typename T>
T* try_lookup_state(const App& app) {
    return static_cast<T*>(state_store(app).find(typeid(T)));
}

// --- Build and run --------------------------------------------------------

// Runs `make` on a new thread with an 8 MiB stack, waits for it and returns
// its result. A thread that cannot be created ends the process.
AppContext build_context_on_thread(std::unique_ptr<AssetProvider> assets,
                                   AppContext (*make)(std::unique_ptr<AssetProvider>));

// Creates the event loop, initializes the core and then every registered
// component in order. The error's `debug` is its diagnostic description.
Result<App> build_app(Builder&& builder, AppContext&& context);

// Runs the setup hook once the loop is ready, then the loop until the
// application exits; ends the process with the loop's exit code.
[[noreturn]] void run_event_loop(const App& app);

// The application this process has built, once build_app has succeeded.
std::optional<App> running_app();
// Drops the running application's handlers, hooks and records, which hold
// handles of their own; for an embedding that outlives its application, such
// as the simulator's harness.
void release_running_app();

// Ends the event loop and the process with `code`; removes tray icons first.
[[noreturn]] void exit_app(const App& app, int code);
// Starts the program again with the same arguments, then ends this process.
[[noreturn]] void restart_app(const App& app);
// What comes before handing over to an installer: every tray icon removed
// (waited for) and every window hidden (requests posted to the UI thread,
// not waited for). Callable from any thread.
void cleanup_before_exit(const App& app);

}  // namespace platform
