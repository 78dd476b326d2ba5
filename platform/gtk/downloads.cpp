#include "gtk/downloads.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gtk/download_files.h"
#include "gtk/gtk_backend.h"

namespace platform::gtk {
namespace {

namespace dl = downloads;

constexpr const char* kCompleteTitle = "Download complete";
constexpr const char* kFailedTitle = "Download failed";

// What the client knows of one download. Touched on the UI thread only;
// the workers get copies.
struct Job {
    GtkBackend* backend = nullptr;
    // The plain file name, once the response suggested one.
    std::string name;
    std::string folder;
    std::optional<dl::PartialFile> partial;
    bool finished = false;
    // Why the client cancelled it, and what WebKit said when it failed.
    std::optional<std::string> refusal;
    std::optional<std::string> failure;
};
using JobPtr = std::shared_ptr<Job>;

constexpr const char* kJobKey = "tovel-download";

Job& job_of(WebKitDownload* download) { return **static_cast<JobPtr*>(g_object_get_data(G_OBJECT(download), kJobKey)); }

// A reason as one line of text, whatever a library put in its message.
std::string one_line(const char* text) {
    GCharPtr valid(g_utf8_make_valid(text ? text : "", -1));
    std::string out;
    for (const char* p = valid.get(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (g_unichar_type(c) == G_UNICODE_CONTROL)
            out += ' ';
        else
            out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    return out.empty() ? "unknown error" : out;
}

// The name of a download that failed before its response suggested one:
// the last segment of its URL's path.
std::string name_of_request(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
    std::string segment;
    if (parsed) {
        std::string path = g_uri_get_path(parsed);
        segment = path.substr(path.find_last_of('/') + 1);
        g_uri_unref(parsed);
    }
    GBytes* bytes = g_uri_unescape_bytes(segment.c_str(), -1, nullptr, nullptr);
    std::string unescaped;
    if (bytes) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        unescaped.assign(data ? data : "", size);
        g_bytes_unref(bytes);
    }
    return dl::plain_file_name(unescaped);
}

std::string shown_folder(const std::string& folder) {
    GCharPtr shown(g_filename_display_name(folder.c_str()));
    return shown.get();
}

// On a worker thread: the notification service answers over D-Bus.
void tell(GtkBackend& backend, std::string title, std::string body) {
    (void)backend.show_toast(ToastRequestData{backend.app_id(), std::move(title), std::move(body), std::nullopt, ""});
}

void tell_failure(GtkBackend& backend, const std::string& name, const std::string& reason) {
    backend.write_stderr("download of " + name + " failed: " + reason + "\n");
    tell(backend, kFailedTitle, name + ": " + reason);
}

// The whole download to its free name, or whatever it left removed; then
// the notice. On a worker thread.
void conclude(GtkBackend& backend, Job job) {
    const std::optional<std::string> failed = job.refusal ? job.refusal : job.failure;
    // What WebKit wrote: the file it put in the partial file's place.
    const bool written = job.partial && dl::identify_partial_file(*job.partial);
    if (failed || !written) {
        // WebKit removes its destination when it fails; this is for what
        // it may leave.
        if (written) dl::remove_partial_file(*job.partial);
        tell_failure(backend, job.name, failed.value_or("the downloaded file is gone"));
        return;
    }
    auto moved = dl::move_to_free_name(*job.partial, job.folder, job.name);
    if (!moved.name) {
        dl::remove_partial_file(*job.partial);
        tell_failure(backend, job.name, g_strerror(moved.error));
        return;
    }
    tell(backend, kCompleteTitle, moved.name->shown + " in " + shown_folder(job.folder));
}

// Back on the UI thread with the partial file made, or the reason none was.
void destination_ready(WebKitDownload* download, const std::string& folder, const dl::PartialResult& partial) {
    Job& job = job_of(download);
    job.folder = folder;
    if (!partial.file) {
        job.refusal = g_strerror(partial.error);
        if (!job.finished) webkit_download_cancel(download);
        return;
    }
    job.partial = *partial.file;
    if (job.finished) {
        // Failed while the file was being made: it goes again.
        job.backend->start_thread([partial = *partial.file] { dl::remove_partial_file(partial); });
        return;
    }
    // The file is the download's own, and WebKit writes a new one in its
    // place. Without overwriting allowed WebKit would find it there, fail,
    // and remove it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, partial.file->path.c_str());
}

// Answered later (WebKit waits for the destination): the folder and the
// partial file are made on a worker thread.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    Job& job = job_of(download);
    job.name = dl::plain_file_name(suggested ? suggested : "");
    GtkBackend* backend = job.backend;
    g_object_ref(download);
    backend->start_thread([backend, download] {
        const std::string folder =
            dl::download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
        dl::PartialResult partial;
        partial.error = dl::ensure_folder(folder);
        if (!partial.error) partial = dl::create_partial_file(folder);
        const bool posted = backend->post_to_ui([download, folder, partial] {
            destination_ready(download, folder, partial);
            g_object_unref(download);
        });
        // The loop has ended, and the process with it.
        if (!posted && partial.file) dl::remove_partial_file(*partial.file);
    });
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    Job& job = job_of(download);
    if (!job.failure) job.failure = one_line(error ? error->message : nullptr);
}

// After a failure too, which WebKit reports first.
void on_finished(WebKitDownload* download, gpointer) {
    Job& job = job_of(download);
    job.finished = true;
    if (job.name.empty()) job.name = name_of_request(download);
    // A partial file still being made is removed once it is there, by
    // destination_ready.
    job.backend->start_thread([backend = job.backend, copy = job] { conclude(*backend, copy); });
    g_signal_handlers_disconnect_by_data(download, job.backend);
    // Held since the download started.
    g_object_unref(download);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* backend = static_cast<GtkBackend*>(data);
    auto job = std::make_shared<Job>();
    job->backend = backend;
    g_object_set_data_full(G_OBJECT(download), kJobKey, new JobPtr(std::move(job)),
                           [](gpointer held) { delete static_cast<JobPtr*>(held); });
    g_object_ref(download);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), backend);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), backend);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), backend);
}

}  // namespace

void manage_downloads(GtkBackend& backend, WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &backend);
}

}  // namespace platform::gtk
