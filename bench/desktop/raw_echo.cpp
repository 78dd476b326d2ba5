// The yardstick for the bridge: a bare WebKitGTK window whose page reaches a
// message handler that sends every message straight back, with the same
// settings as the backend's windows. Loads the URL given as its argument.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    gtk_init(&argc, &argv);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(echo), nullptr);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 640);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
}
