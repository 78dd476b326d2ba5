// A desktop notification service for the end-to-end checks: owns
// org.freedesktop.Notifications on the session bus and writes every Notify
// call as one JSON line to the file named by its first argument, summary and
// body byte for byte as they arrived:
//
//     e2e-fake-notifyd LOG [--body-markup]
//
// With --body-markup it lists "body-markup" among its capabilities, as most
// desktop notification services do.
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Introspection data for the one interface this program serves; the Notify argument order here
// (app, replaces id, icon, summary, body, actions, hints, timeout, returning an id) must match the
// format unpacked in on_call, and only interfaces[0] of this node is registered.
// NotificationClosed is declared but nothing in this program emits it.
const char* kIntrospection = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)XML";

// Set once in main before the loop runs and only read by the handler afterwards.
std::string g_log_path;
bool g_body_markup = false;
// Id handed back by the next Notify; it starts at 1 and rises by one per call, so three
// notifications get ids 1, 2 and 3.
guint g_next = 1;

std::string quote(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        // Read as unsigned so bytes above 0x7F do not compare as negative and fall into the
        // control-byte branch.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "Notify") == 0) {
        const gchar *app, *icon, *summary, *body;
        guint32 replaces;
        GVariant* actions;
        GVariant* hints;
        gint32 timeout;
        // The &s strings point into params and need no freeing; the @ values are new references,
        // released after the line is written.
        g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
        // A hint that is absent, or not a string, leaves the pointer null and is logged as JSON
        // null.
        const gchar* image = nullptr;
        const gchar* entry = nullptr;
        g_variant_lookup(hints, "image-path", "&s", &image);
        g_variant_lookup(hints, "desktop-entry", "&s", &entry);
        // Opened anew for each call in append mode, so lines build up across calls and across runs
        // that share a log path.
        std::ofstream out(g_log_path, std::ios::app);
        out << "{\"app\":" << quote(app) << ",\"summary\":" << quote(summary) << ",\"body\":" << quote(body)
            << ",\"image\":" << (image ? quote(image) : "null")
            << ",\"desktop_entry\":" << (entry ? quote(entry) : "null") << "}\n";
        g_variant_unref(actions);
        g_variant_unref(hints);
        // Replies with the current id, then advances the counter.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_next++));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
        const gchar* plain[] = {"body", "body-images", nullptr};
        const gchar* markup[] = {"body", "body-images", "body-markup", nullptr};
        // Both arrays end with a null pointer, which the ^as format needs to know where the list
        // stops.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", g_body_markup ? markup : plain));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake-notifyd", "tovel", "1", "1.2"));
    } else {
        // CloseNotification and any other method get an empty reply and leave no trace in the log.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly a log path, optionally followed by --body-markup and nothing else; any other
    // argument list exits with 2.
    if (argc < 2 || argc > 3 || (argc == 3 && g_strcmp0(argv[2], "--body-markup") != 0)) {
        std::fprintf(stderr, "usage: %s LOG [--body-markup]\n", argv[0]);
        return 2;
    }
    g_log_path = argv[1];
    g_body_markup = argc == 3;
    // Passed as user data to the bus callbacks and kept for the life of the process.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Static so the captureless lambda below can use it while still converting to a plain callback
    // pointer.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // A check may end one service and start another at once: the new one
    // takes the name even before the bus has seen the old one go.
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
        GBusNameOwnerFlags(G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT | G_BUS_NAME_OWNER_FLAGS_REPLACE),
        [](GDBusConnection* c, const gchar*, gpointer data) {
            // Runs once the bus connection exists, before the name is granted, so the object is in
            // place by the time callers can reach the name.
            g_dbus_connection_register_object(c, "/org/freedesktop/Notifications",
                                              static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable, nullptr,
                                              nullptr, nullptr);
        },
        [](GDBusConnection*, const gchar*, gpointer) {
            // Ready: the name is ours.
            std::printf("ready\n");
            // Flushed at once because stdout is block-buffered when it is a pipe, and a waiting
            // caller would otherwise not see the line.
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) { std::_Exit(3); }, info, nullptr);
    // The loop is never quit, so the process runs until it is killed or loses the name.
    g_main_loop_run(loop);
}
