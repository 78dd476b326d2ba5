// The window class of a tray icon, set on its X window. Apart from the rest
// of the backend: Xlib's macros (None, Success, Bool…) clash with its names.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace platform::gtk {

// The name trays may sort icons by. Set on the X window itself: the icon's
// window exists from the icon's creation on, and gtk_status_icon_set_name
// renames it by unrealizing it and showing it again, after which the tray
// host's map of the new window meets an unbalanced update freeze in GDK (a
// critical at every start). Nothing is done on a display other than X11.
void set_icon_window_class(GtkStatusIcon* icon, const std::string& name);

}  // namespace platform::gtk
