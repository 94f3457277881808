/* The least WebKitGTK program that shows a page: a GtkWindow, a WebKitWebView with default
 * settings, one webkit_web_view_load_uri, nothing else. It is the floor the host's start-up is
 * measured against. So that the bench can read when the page ran, the page's one message
 * ("cvShell", as in the host) becomes the window's title; the window's class is the host's, so
 * the same harness finds it. Under Wayland no other program can read a window's title, so the
 * message is also written to the file named by QUOR_LEAST_HOST_REPORT, when that is set.
 * GTK picks its renderer as it always does; the bench names one in GSK_RENDERER to have it
 * draw the way the host draws. QUOR_LEAST_HOST_PAGE_SIZE ("1440x875") shows the page at that
 * size, the window taking what its title bar needs on top, so that the page has as many pixels
 * as the host's.
 *
 * least_host URI */
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <stdio.h>

static void on_message(WebKitUserContentManager* manager, JSCValue* message, gpointer window) {
    (void)manager;
    JSCValue* title = jsc_value_object_get_property(message, "title");
    char* text = jsc_value_to_string(title);
    gtk_window_set_title(GTK_WINDOW(window), text);
    const char* report = g_getenv("QUOR_LEAST_HOST_REPORT");
    if (report && *report) g_file_set_contents(report, text, -1, NULL);
    g_free(text);
    g_object_unref(title);
}

static gboolean on_close(GtkWindow* window, gpointer loop) {
    (void)window;
    g_main_loop_quit(loop);
    return FALSE;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    g_set_prgname("quor");
    g_set_application_name("Quor");
    gtk_init();
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    g_signal_connect(window, "close-request", G_CALLBACK(on_close), loop);
    GtkWidget* view = webkit_web_view_new();
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    webkit_user_content_manager_register_script_message_handler(manager, "cvShell", NULL);
    g_signal_connect(manager, "script-message-received::cvShell", G_CALLBACK(on_message), window);
    int page_width = 0, page_height = 0;
    const char* page_size = g_getenv("QUOR_LEAST_HOST_PAGE_SIZE");
    if (page_size && sscanf(page_size, "%dx%d", &page_width, &page_height) == 2 && page_width > 0 && page_height > 0) {
        gtk_widget_set_size_request(view, page_width, page_height);
        gtk_window_set_default_size(GTK_WINDOW(window), -1, -1);
    }
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_window_present(GTK_WINDOW(window));
    g_main_loop_run(loop);
    return 0;
}
