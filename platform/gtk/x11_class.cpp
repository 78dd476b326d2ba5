/*
 * Sets a status icon's X11 class hint, with the one name as both instance and class, and does
 * nothing off X11 or when the icon has no window.
 */
#include "gtk/x11_class.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform::gtk {

void set_icon_window_class(GtkStatusIcon* icon, const std::string& name) {
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) return;
    auto window = static_cast<Window>(gtk_status_icon_get_x11_window_id(icon));
    if (window == 0) return;
    // XClassHint holds non-const char pointers, so the hint points into a mutable copy of the
    // name.
    std::string text = name;
    XClassHint hint{text.data(), text.data()};
    XSetClassHint(GDK_DISPLAY_XDISPLAY(display), window, &hint);
}

}  // namespace platform::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
