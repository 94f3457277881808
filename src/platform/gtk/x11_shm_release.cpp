#include "platform/gtk/x11_shm_release.h"

#ifdef GDK_WINDOWING_X11
#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>
#endif

namespace quor::gtk {

void releaseX11SharedMemory(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    // Only GTK's cairo renderer hands frames over this way; with the others there is nothing to
    // give back, and the small image below would only make cairo a pool of its own.
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !renderer || !GSK_IS_CAIRO_RENDERER(renderer)) return;
    GdkDisplay* display = gdk_surface_get_display(surface);
    // GTK 4.18 marks its whole X11 backend deprecated, on the way to GTK 5; it is still the
    // backend of every X session, and these calls have no replacement.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!GDK_IS_X11_DISPLAY(display)) return;
    Display* x = gdk_x11_display_get_xdisplay(display);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Once the server has answered a round trip, every upload sent before it is done with.
    gdk_display_sync(display);
    // cairo looks at its queue of finished uploads only when it makes a shared image, and
    // detaches a segment when the last image in it is freed: one small image, made and freed
    // on a surface of the same connection (the root window, which is never drawn on), does
    // both. Without MIT-SHM cairo makes a plain image, and nothing changes.
    const int screen = DefaultScreen(x);
    cairo_surface_t* root = cairo_xlib_surface_create(x, RootWindow(x, screen), DefaultVisual(x, screen), 1, 1);
    cairo_surface_t* image = cairo_surface_create_similar_image(root, CAIRO_FORMAT_ARGB32, 16, 16);
    cairo_surface_destroy(image);
    cairo_surface_destroy(root);
#else
    (void)window;
#endif
}

}  // namespace quor::gtk
