// Asks the X window with the given title (and, when given, the given
// WM_CLASS instance name) to close, as a window manager's close button does
// (WM_DELETE_WINDOW); prints the window's id.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool instance_is(Display* d, Window w, const char* instance) {
    if (!instance) return true;
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return false;
    bool match = hint.res_name && std::strcmp(hint.res_name, instance) == 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return match;
}

Window find(Display* d, Window w, const char* title, const char* instance) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool match = std::strcmp(name, title) == 0;
        XFree(name);
        if (match && instance_is(d, w, instance)) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find(d, children[i], title, instance);
    if (children) XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    Window w = find(d, DefaultRootWindow(d), argv[1], argc == 3 ? argv[2] : nullptr);
    if (!w) {
        std::fprintf(stderr, "no window titled %s\n", argv[1]);
        return 4;
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    std::printf("%lu\n", w);
    XCloseDisplay(d);
    return 0;
}
