// Downloads of the webview, in every window and popup alike. WebKitGTK's
// own course saves a download without a word under the suggested name;
// where that name is taken, a download from the network fails and removes
// the file that was there, and a blob: one writes over it.
// Here a download goes to the desktop's download folder (else ~/Downloads,
// made when missing) under its suggested name reduced to a plain file name;
// its bytes go to a partial file of its own in that folder, which moves to
// the first free name ("report (1).pdf" beside "report.pdf") once whole,
// never replacing a file. A notification says where it went, or why it
// failed (with a line on standard error); a failed or cancelled download
// leaves nothing behind. The files are handled on worker threads.
#pragma once

#include <webkit2/webkit2.h>

namespace platform::gtk {

class GtkBackend;

// Takes over every download that the context starts: those of responses
// the webview does not show (an attachment, a type it cannot display),
// links with a download attribute (blob: and data: URLs among them), and
// webkit_web_view_download_uri.
void manage_downloads(GtkBackend& backend, WebKitWebContext* context);

}  // namespace platform::gtk
