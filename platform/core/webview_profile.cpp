#include "core/webview_profile.h"

#include "core/app_core.h"
#include "platform/fs.h"
#include "platform/services.h"

namespace platform {
namespace {

// Below each per-user folder of the application, beside its other files
// (the notification pictures share the cache folder).
constexpr const char* kProfileFolder = "webview";
constexpr const char* kCookieStore = "cookies.sqlite";

Result<std::filesystem::path> private_folder(Result<std::filesystem::path> app_folder) {
    if (!app_folder) return app_folder.take_error();
    auto folder = *app_folder / kProfileFolder;
    if (auto made = make_private_dir(folder); !made) return Error(folder.string() + ": " + made.error().display());
    return folder;
}

}  // namespace

Result<WebviewProfile> prepare_webview_profile(const App& app) {
    auto data = private_folder(resolve_app_data_dir(app));
    if (!data) return data.take_error();
    auto cache = private_folder(resolve_app_cache_dir(app));
    if (!cache) return cache.take_error();
    // The store is made before the webview opens it, so that it never exists
    // with the umask's mode; SQLite gives its journal files the mode of the
    // database.
    auto store = *data / kCookieStore;
    if (auto made = make_private_file(store); !made) return Error(store.string() + ": " + made.error().display());
    return WebviewProfile{*data, *cache, store};
}

std::optional<WebviewProfile> shared_webview_profile(AppCore& core) {
    std::call_once(core.profile_once, [&core] {
        auto profile = prepare_webview_profile(core.handle());
        if (profile) {
            core.profile = std::move(profile.value());
        } else {
            print_to_stderr("the webview profile cannot be kept: " + profile.error().display() +
                            "; what sites store lasts for this run only\n");
        }
    });
    return core.profile;
}

}  // namespace platform
