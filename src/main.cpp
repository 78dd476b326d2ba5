#include "app_context.h"
#include "embedded_assets.h"
#include "handoff_state.h"
#include "platform/plugins.h"
#include "program.h"
#include "server_state.h"
#include "updater_state.h"

namespace tovel_desktop {

namespace {

platform::WindowStateOptions window_state_options() {
    platform::WindowStateOptions options;
    // Visibility and native decorations are never restored.
    options.state_flags = platform::state_flags::size | platform::state_flags::position |
                          platform::state_flags::maximized | platform::state_flags::fullscreen;
    // The launch window always opens at its own size, centred.
    options.denylist = {"updater"};
    // The main window's placement is applied when it is revealed.
    options.skip_initial_state.insert("main");
    return options;
}

}  // namespace

void run_app() {
    platform::Builder builder;

    // Components initialize in this order while the application is built;
    // the single-instance guard goes first so a later start ends before any
    // other component does anything.
    platform::register_plugin(builder, platform::single_instance_plugin(handle_second_instance));
    platform::register_plugin(builder, platform::deep_link_plugin());
    platform::register_plugin(builder, platform::window_state_plugin(window_state_options()));
    platform::register_plugin(builder, platform::notification_plugin());
    platform::register_plugin(builder, platform::updater_plugin());
    platform::register_plugin(builder, platform::process_plugin());
    platform::register_plugin(builder, platform::opener_plugin());

    platform::manage_state<server::ServerState>(builder);
    platform::manage_state<updater::PendingUpdate>(builder);
    platform::manage_state<updater::Startup>(builder);
    platform::manage_state<handoff::Handoff>(builder);

    platform::set_app_handlers(builder, {handle_command, setup_app, handle_window_event});

    auto context = platform::build_context_on_thread(embedded_asset_table(), &app_context);
    auto app = platform::build_app(std::move(builder), std::move(context));
    if (!app) platform::fatal("failed to start Tovel: " + app.error().debug);
    platform::run_event_loop(app.value());
}

}  // namespace tovel_desktop
