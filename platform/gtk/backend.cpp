#include <fcntl.h>
#include <libnotify/notify.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <variant>

#include "gtk/gtk_backend.h"
#include "gtk/program_icons.h"
#include "gtk/single_instance.h"
#include "platform/services.h"

namespace platform::gtk {
namespace {

std::vector<std::string> read_own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// An XDG base folder: the variable when it holds an absolute path, else the
// home folder joined with the fallback.
Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') home = pw->pw_dir;
    }
    if (!home || home[0] != '/') return Error(std::string("neither $") + variable + " nor a home folder is set");
    return std::filesystem::path(home) / fallback;
}

// Whether a GDK_BACKEND list lets GDK try X11: by name, or as "*".
bool names_x11(std::string_view list) {
    while (true) {
        const auto comma = list.find(',');
        const auto name = list.substr(0, comma);
        if (name == "x11" || name == "*") return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace

GtkBackend::GtkBackend() : args_(read_own_arguments()), icons_(std::make_unique<ProgramIcons>()) {}

GtkBackend::~GtkBackend() = default;

// --- Event loop ---------------------------------------------------------------

Result<void> GtkBackend::create_event_loop() {
    if (loop_created_) return Error("an event loop exists already");
    // The tray icon (XEmbed), window placement and the window classes are
    // X11's: in a Wayland session the client runs on XWayland, where GTK
    // would otherwise choose Wayland. A GDK_BACKEND of the user's still
    // orders what GDK tries, within X11; one that leaves X11 out is refused
    // rather than overridden, since changing the environment would reach
    // the programs the client starts (the browser for links among them).
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        if (const char* requested = std::getenv("GDK_BACKEND"); requested && !names_x11(requested))
            return Error(std::string("cannot open a display: the client runs on X11 only, and GDK_BACKEND=") +
                         requested + " leaves it out");
        const char* display = std::getenv("DISPLAY");
        return Error(std::string("cannot open the display ") + (display ? display : "(DISPLAY is not set)"));
    }
    std::lock_guard lock(queue_mutex_);
    ui_thread_ = std::this_thread::get_id();
    loop_created_ = true;
    return success();
}

bool GtkBackend::is_ui_thread() const {
    std::lock_guard lock(queue_mutex_);
    return loop_created_ && std::this_thread::get_id() == ui_thread_;
}

bool GtkBackend::post_to_ui(std::function<void()> work) {
    std::lock_guard lock(queue_mutex_);
    if (!loop_created_ || loop_ended_) return false;
    queue_.push_back(std::move(work));
    // One idle source drains the queue, so requests run in the order made.
    if (!drain_scheduled_) {
        drain_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain_ui_queue_cb, this, nullptr);
    }
    return true;
}

gboolean GtkBackend::drain_ui_queue_cb(gpointer self) {
    static_cast<GtkBackend*>(self)->drain_ui_queue();
    return G_SOURCE_REMOVE;
}

void GtkBackend::drain_ui_queue() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(queue_mutex_);
        work.swap(queue_);
        drain_scheduled_ = false;
    }
    for (auto& w : work) w();
}

int GtkBackend::run_loop(std::function<void()> on_ready) {
    auto ready = std::make_unique<std::function<void()>>(std::move(on_ready));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        ready.get(), nullptr);
    gtk_main();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(queue_mutex_);
        loop_ended_ = true;
        dropped.swap(queue_);
    }
    return 0;
}

void GtkBackend::exit_process(int code) {
    {
        std::lock_guard lock(queue_mutex_);
        loop_ended_ = true;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The toolkit's own teardown is not safe while other threads run; the
    // web processes end when their connection closes.
    ::_exit(code);
}

void GtkBackend::restart_process() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The same process image again: the instance lock and the hand-over
    // socket close on exec, so the new program is the first start.
    ::execv("/proc/self/exe", argv.data());
    std::string line = std::string("cannot restart: ") + std::strerror(errno) + "\n";
    write_stderr(line);
    ::_exit(1);
}

std::string GtkBackend::cwd() {
    std::error_code ec;
    auto path = std::filesystem::current_path(ec);
    return ec ? std::string() : path.string();
}

// --- Time, randomness, threads, standard error ------------------------------------

Instant GtkBackend::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {static_cast<std::uint64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

void GtkBackend::sleep(Duration duration) {
    timespec ts{static_cast<time_t>(duration.secs), static_cast<long>(duration.nanos)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void GtkBackend::random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fatal(std::string("the kernel's random generator failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

void GtkBackend::start_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

void GtkBackend::write_stderr(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// --- Folders --------------------------------------------------------------------

Result<std::filesystem::path> GtkBackend::roaming_data_dir() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }
Result<std::filesystem::path> GtkBackend::local_data_dir() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }
Result<std::filesystem::path> GtkBackend::kept_data_dir() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

// --- Single instance ----------------------------------------------------------------

Result<InstanceRole> GtkBackend::acquire_single_instance(const std::string& identifier) {
    auto guard = SingleInstance::acquire(identifier);
    if (!guard) return guard.take_error();
    if (!guard.value()) return InstanceRole::Secondary;
    instance_ = std::move(guard.value());
    auto listening = instance_->listen([this](const std::vector<std::string>& args, const std::string& cwd) {
        if (sink_) sink_->second_instance(args, cwd);
    });
    // This start still runs as the first; later ones cannot reach it.
    if (!listening) write_stderr("cannot take hand-overs from later starts: " + listening.error().message + "\n");
    return InstanceRole::Primary;
}

Result<bool> GtkBackend::hand_over_to_primary(const std::string& identifier, const std::vector<std::string>& args,
                                              const std::string& cwd) {
    return SingleInstance::hand_over(identifier, args, cwd);
}

// --- Configuration sources --------------------------------------------------------------

// The bridge is a message handler, not an http endpoint; the local origin is
// what the pages' connect-src may name without widening it.
std::string GtkBackend::bridge_origin() {
    std::string origin = local_app_origin();
    origin.pop_back();
    return origin;
}

IconSource* GtkBackend::icon_source() { return icons_.get(); }

// --- Local pages ----------------------------------------------------------------------

void GtkBackend::ensure_local_server() {
    std::call_once(server_once_, [this] {
        server_ = adopt(soup_server_new("server-header", "", nullptr));
        soup_server_add_handler(
            server_.get(), nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
                auto* backend = static_cast<GtkBackend*>(self);
                std::string method = soup_server_message_get_method(msg);
                // The path as sent, still percent-encoded: decoding is part
                // of the serving rules.
                const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
                LocalPageResponse r = backend->sink() ? backend->sink()->local_page_request(method, path ? path : "/")
                                                      : LocalPageResponse{503, "text/plain", "", "not ready"};
                auto* headers = soup_server_message_get_response_headers(msg);
                if (!r.content_security_policy.empty())
                    soup_message_headers_replace(headers, "Content-Security-Policy", r.content_security_policy.c_str());
                soup_message_headers_replace(headers, "Cache-Control", "no-store");
                soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
                soup_server_message_set_response(msg, r.content_type.c_str(), SOUP_MEMORY_COPY, r.body.data(),
                                                 r.body.size());
                soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
            },
            this, nullptr);
        ErrorSlot error;
        if (!soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out()))
            fatal(std::string("cannot serve the local pages on 127.0.0.1: ") + error.message());
        GSList* uris = soup_server_get_uris(server_.get());
        int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        if (port <= 0) fatal("the local page server has no port");
        local_origin_ = "http://127.0.0.1:" + std::to_string(port) + "/";
    });
}

std::string GtkBackend::local_app_origin() {
    ensure_local_server();
    return local_origin_;
}

// --- Toasts and the default handler -------------------------------------------------------

namespace {

// Whether the notification service reads the body as markup ("body-markup"
// in its capabilities, by the freedesktop notification spec). Asked for
// every notification rather than once per process: the question costs one
// round trip on the notification thread, and a service that was restarted
// or replaced since the last notification is answered for as it is now.
bool service_reads_body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = g_list_find_custom(caps, "body-markup", reinterpret_cast<GCompareFunc>(g_strcmp0)) != nullptr;
    g_list_free_full(caps, g_free);
    return markup;
}

// The text as the service takes it: valid UTF-8 (D-Bus carries nothing
// else) and, where the service reads markup, escaped, so that the user reads
// what the page sent rather than what a service makes of its tags and
// entities.
GCharPtr text_for_service(const std::string& text, bool markup) {
    GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    if (!markup) return valid;
    return GCharPtr(g_markup_escape_text(valid.get(), -1));
}

}  // namespace

Result<void> GtkBackend::show_toast(const ToastRequestData& toast) {
    // libnotify keeps one connection for the process; calls come from the
    // notification threads, one at a time.
    std::lock_guard lock(toast_mutex_);
    if (!notify_is_initted() && !notify_init(toast.app_id.c_str()))
        return Error("the desktop notification service cannot be reached");
    // The summary is plain text for every service; only the body may be
    // read as markup.
    GCharPtr summary = text_for_service(toast.title, false);
    GCharPtr body = text_for_service(toast.body, service_reads_body_markup());
    GObjectPtr<NotifyNotification> n(notify_notification_new(summary.get(), body.get(), nullptr));
    notify_notification_set_hint(n.get(), "desktop-entry", g_variant_new_string(toast.app_id.c_str()));
    if (toast.picture_path) {
        GCharPtr uri(g_filename_to_uri(toast.picture_path->c_str(), nullptr, nullptr));
        if (uri) notify_notification_set_hint(n.get(), "image-path", g_variant_new_string(uri.get()));
    }
    ErrorSlot error;
    if (!notify_notification_show(n.get(), error.out())) return Error(error.message());
    return success();
}

Result<void> GtkBackend::open_with_default_handler(const std::string& url) {
    ErrorSlot error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) return Error(error.message());
    return success();
}

namespace {

// A handler's Exec line for one local file, by the desktop entry rules: %f
// and %F give the path, %u and %U its URI, %% a percent sign, and %i, %c,
// %k and the deprecated codes nothing. Without any file code the path goes
// last. Nothing of it passes through a shell.
std::optional<std::vector<std::string>> handler_command(const char* exec, const std::string& path,
                                                        const std::string& uri) {
    int argc = 0;
    char** argv = nullptr;
    if (!exec || !g_shell_parse_argv(exec, &argc, &argv, nullptr)) return std::nullopt;
    std::vector<std::string> out;
    bool file_given = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view word = argv[i];
        if (word == "%i" || word == "%c" || word == "%k") continue;
        std::string expanded;
        for (std::size_t j = 0; j < word.size(); ++j) {
            if (word[j] != '%' || j + 1 == word.size()) {
                expanded += word[j];
                continue;
            }
            switch (word[++j]) {
                case 'f':
                case 'F':
                    expanded += path;
                    file_given = true;
                    break;
                case 'u':
                case 'U':
                    expanded += uri;
                    file_given = true;
                    break;
                case '%':
                    expanded += '%';
                    break;
                default:
                    break;
            }
        }
        out.push_back(std::move(expanded));
    }
    g_strfreev(argv);
    if (out.empty()) return std::nullopt;
    if (!file_given) out.push_back(path);
    return out;
}

}  // namespace

namespace {

// What starts an installer here: the default handler's command for the file
// (the Exec line with the file filled in), or the ShellExecuteW code that
// says why nothing will: 2 no such file, 3 no such folder, 5 access denied,
// 31 no handler. The launch and the check before it both look up here, so
// that the check answers what the launch would.
std::variant<int, std::vector<std::string>> installer_handler(const std::string& file) {
    std::string path = file;
    if (path.find('/') == std::string::npos) {
        gchar* found = g_find_program_in_path(path.c_str());
        if (!found) return 2;
        path = found;
        g_free(found);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOTDIR ? 3 : errno == EACCES ? 5 : 2;
    auto gfile = adopt(g_file_new_for_path(path.c_str()));
    // The handler the desktop's MIME associations name for the file's
    // content type (by its name and its first bytes).
    auto handler = adopt(g_file_query_default_handler(gfile.get(), nullptr, nullptr));
    if (!handler) return 31;
    gchar* uri = g_file_get_uri(gfile.get());
    auto command = handler_command(g_app_info_get_commandline(handler.get()), path, uri ? uri : path);
    g_free(uri);
    if (!command) return 31;
    return std::move(*command);
}

}  // namespace

// The installer goes to the default handler for its kind of file, with the
// parameters split as the installer would read them, and the answers are
// ShellExecuteW's: 42 started, 2 no such file, 3 no such folder, 5 access
// denied, 8 out of memory, 11 not a program, 31 no handler.
int GtkBackend::launch_installer(const std::string& file, const std::string& parameters) {
    auto handler = installer_handler(file);
    if (const int* refusal = std::get_if<int>(&handler)) return *refusal;
    auto& command = std::get<std::vector<std::string>>(handler);
    for (auto& parameter : split_windows_arguments(parameters)) command.push_back(std::move(parameter));
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    ErrorSlot error;
    // Not our child once started: the client ends right after.
    if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, error.out()))
        return 42;
    if (error.get()->domain != G_SPAWN_ERROR) return 0;
    switch (error.get()->code) {
        case G_SPAWN_ERROR_NOENT:
            return 2;
        case G_SPAWN_ERROR_ACCES:
        case G_SPAWN_ERROR_PERM:
            return 5;
        case G_SPAWN_ERROR_NOMEM:
            return 8;
        case G_SPAWN_ERROR_NOEXEC:
            return 11;
        default:
            return 0;
    }
}

std::optional<int> GtkBackend::installer_launch_refusal(const std::string& file) {
    auto handler = installer_handler(file);
    if (const int* refusal = std::get_if<int>(&handler)) return *refusal;
    return std::nullopt;
}

}  // namespace platform::gtk

namespace platform {

void install_default_backend() { install_backend(std::make_unique<gtk::GtkBackend>()); }

}  // namespace platform
