#include "core/app_core.h"
#include "core/framework_commands.h"
#include "platform/command.h"
#include "platform/json.h"

namespace platform {

void dispatch_command(Invocation& call) {
    AppCore& core = call.app().core();
    CallOrigin origin;
    origin.window_label = call.window_label();
    origin.webview_label = call.webview_label();
    // A page is local when it lies on the local page origin; any other page
    // is judged by its whole URL. A URL that does not parse matches nothing.
    auto page = url::parse_url(call.page_url());
    auto local = url::parse_url(core.backend.local_app_origin());
    origin.local = page && local && url::same_origin(url::url_origin(*page), url::url_origin(*local));
    origin.page = page ? &*page : nullptr;

    if (!core.access->admits(call.name(), origin))
        return call.reject(json_quote("Command " + call.name() + " not allowed by ACL"));
    if (call.name().rfind("plugin:", 0) == 0) return handle_framework_command(call);
    const auto& dispatcher = core.handlers.command;
    if (!dispatcher || !dispatcher(call)) call.reject(json_quote("Command " + call.name() + " not found"));
}

}  // namespace platform
