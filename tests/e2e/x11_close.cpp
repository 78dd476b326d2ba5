// Asks the X window with the given id to close, as a window manager's close
// button does (WM_DELETE_WINDOW). The caller names the window it found, so
// that the request cannot reach another one; a window that has gone in the
// meantime is said so (exit code 5), not taken for a fault of the helper.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

int gone = 0;

int on_error(Display*, XErrorEvent* e) {
    if (e->error_code == BadWindow) {
        gone = 1;
        return 0;
    }
    std::fprintf(stderr, "X error %d\n", e->error_code);
    std::exit(6);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: e2e-x11-close WINDOW-ID\n");
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long id = std::strtoul(argv[1], &end, 0);
    if (errno || !end || *end || id == 0) {
        std::fprintf(stderr, "not a window id: %s\n", argv[1]);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    XSetErrorHandler(on_error);
    auto w = static_cast<Window>(id);
    // Asked first, so that a window that has gone is told apart from one
    // that the request reached.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, w, &attributes)) gone = 1;
    if (!gone) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XSync(d, False);
    }
    XCloseDisplay(d);
    if (gone) {
        std::fprintf(stderr, "window %s is gone\n", argv[1]);
        return 5;
    }
    return 0;
}
