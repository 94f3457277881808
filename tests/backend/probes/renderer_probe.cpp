// Shows a window the way the host does and prints whether the display's OpenGL is software and
// which renderer GTK realized the window with, on a line of its own: "renderer: software
// GskCairoRenderer". GTK may print warnings around it (4.18 warns of a renderer it no longer
// has), so the answer carries its own prefix. A process of its own per display, as GTK cannot
// draw through X11's GLX and Wayland's EGL in one process.
#include <gtk/gtk.h>

#include <cstdio>

#include "platform/gtk/software_rendering.h"

int main() {
    gtk_init();
    GdkDisplay* display = gdk_display_get_default();
    const bool software = quor::gtk::openGlIsSoftware(display);
    quor::gtk::preferCairoWhereOpenGlIsSoftware(display);
    GtkWidget* window = gtk_window_new();
    gtk_window_present(GTK_WINDOW(window));
    while (!gtk_native_get_renderer(GTK_NATIVE(window))) g_main_context_iteration(nullptr, TRUE);
    std::printf("renderer: %s %s\n", software ? "software" : "hardware",
                G_OBJECT_TYPE_NAME(gtk_native_get_renderer(GTK_NATIVE(window))));
    std::fflush(stdout);
    return 0;
}
