/*
 * Builds the program's plugins, each a name plus an initialization callback run with the App.
 * Single-instance decides at initialization whether this process is the primary one. A primary
 * keeps the second-instance callback in the core; a later process passes its arguments and working
 * folder to the primary and then ends. Window-state stores its options in the core and opens a
 * placement store; the other plugins do nothing when initialized.
 */
#include "platform/plugins.h"

#include "core/app_core.h"
#include "platform/services.h"

namespace platform {

namespace {
// With these values there are at most 40 tries and 39 pauses of 25 ms, 975 ms in all, besides the
// time the tries themselves take.
constexpr int kHandOverTries = 40;
constexpr Duration kHandOverPause = Duration::millis(25);
const std::string kHandOverFailed = "cannot hand over to the running instance: ";

// A plugin whose initialization always succeeds and does nothing else.
Plugin plain_component(std::string name) {
    return Plugin{std::move(name), [](const App&, std::string_view) { return success(); }};
}
}  // namespace

Plugin single_instance_plugin(SecondInstanceCallback callback) {
    return Plugin{"single-instance",
                  [callback = std::move(callback)](const App& app, std::string_view) -> Result<void> {
                      AppCore& core = app.core();
                      Backend& b = core.backend;
                      const std::string& id = app.config().identifier;
                      auto role = b.acquire_single_instance(id);
                      // Failing to decide the role fails this plugin's initialization.
                      if (!role) return role.take_error();
                      if (*role == InstanceRole::Primary) {
                          core.second_instance_callback = callback;
                          return success();
                      }
                      // A later start: hand over and end, before any other
                      // component has initialized in this process.
                      auto args = b.args();
                      auto cwd = b.cwd();
                      for (int attempt = 0;; ++attempt) {
                          auto handed = b.hand_over_to_primary(id, args, cwd);
                          // A failed hand-over gives up at once; a false result is retried after a
                          // pause, up to kHandOverTries times.
                          if (!handed) {
                              b.write_stderr(kHandOverFailed + handed.error().message + "\n");
                              break;
                          }
                          if (handed.value()) break;
                          if (attempt + 1 == kHandOverTries) {
                              b.write_stderr(kHandOverFailed + "not reached in " +
                                             std::to_string(kHandOverTries) + " tries\n");
                              break;
                          }
                          b.sleep(kHandOverPause);
                      }
                      // Every way out of the loop, whether the hand-over succeeded or failed, ends
                      // this process with code 0.
                      b.exit_process(0);
                      return success();  // not reached: the process has ended
                  }};
}

Plugin deep_link_plugin() { return plain_component("deep-link"); }

Plugin window_state_plugin(WindowStateOptions options) {
    return Plugin{"window-state", [options = std::move(options)](const App& app, std::string_view) {
                      AppCore& core = app.core();
                      core.window_state = options;
                      // Without a configuration folder the store keeps
                      // placements for this run only.
                      if (auto dir = resolve_app_config_dir(app)) core.window_store.open(dir.value() / options.filename);
                      return success();
                  }};
}

// Null while the core holds no window-state options; the window-state plugin's initialization
// stores them.
const WindowStateOptions* window_state_options(const App& app) {
    const auto& ws = app.core().window_state;
    return ws ? &*ws : nullptr;
}

Plugin notification_plugin() { return plain_component("notification"); }
Plugin updater_plugin() { return plain_component("updater"); }
Plugin process_plugin() { return plain_component("process"); }
Plugin opener_plugin() { return plain_component("opener"); }

}  // namespace platform
