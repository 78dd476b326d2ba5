#include "core/app_core.h"
#include "core/framework_commands.h"
#include "platform/backend.h"
#include "platform/command.h"
#include "platform/json.h"

namespace platform {

namespace {

void admit_and_dispatch(Invocation& call) {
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

// One call that fails in a way nobody planned for must not end the client:
// the page learns that its call failed, the cause goes to standard error.
void refuse_failed_call(Invocation& call, std::string_view cause) {
    call.app().core().backend.write_stderr("command " + call.name() + " failed: " + std::string(cause) + "\n");
    if (!call.answered()) call.reject(json_quote("Command " + call.name() + " failed"));
}

}  // namespace

void dispatch_command(Invocation& call) {
    try {
        admit_and_dispatch(call);
    } catch (const ProcessUnwinding&) {
        throw;
    } catch (const std::exception& error) {
        refuse_failed_call(call, error.what());
    } catch (...) {
        refuse_failed_call(call, "an exception of unknown type");
    }
}

}  // namespace platform
