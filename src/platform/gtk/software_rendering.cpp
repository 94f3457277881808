#include "platform/gtk/software_rendering.h"

#include <epoxy/egl.h>
#include <epoxy/glx.h>

#include <cstring>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

namespace quor::gtk {
namespace {

// Mesa names the driver of an EGL display: its software rasterisers live in "swrast" (and
// "kms_swrast" where they draw to a KMS device).
bool eglDriverIsSoftware(EGLDisplay display) {
    if (display == EGL_NO_DISPLAY || !epoxy_has_egl_extension(display, "EGL_MESA_query_driver")) return false;
    const char* name = eglGetDisplayDriverName(display);
    return name && (std::strcmp(name, "swrast") == 0 || std::strcmp(name, "kms_swrast") == 0);
}

}  // namespace

bool openGlIsSoftware(GdkDisplay* display) {
    if (!display) return false;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        // GTK draws an X display through EGL or GLX, whichever it could set up.
        if (EGLDisplay egl = gdk_x11_display_get_egl_display(display)) return eglDriverIsSoftware(egl);
        Display* x = gdk_x11_display_get_xdisplay(display);
        const int screen = gdk_x11_screen_get_screen_number(gdk_x11_display_get_screen(display));
        if (!epoxy_has_glx_extension(x, screen, "GLX_MESA_query_renderer")) return false;
        unsigned int accelerated = 1;
        return glXQueryRendererIntegerMESA(x, screen, 0, GLX_RENDERER_ACCELERATED_MESA, &accelerated) &&
               !accelerated;
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display))
        if (EGLDisplay egl = gdk_wayland_display_get_egl_display(display)) return eglDriverIsSoftware(egl);
#endif
    return false;
}

void preferCairoWhereOpenGlIsSoftware(GdkDisplay* display) {
    // On a CPU rasteriser, GTK's GL renderer compiles its shaders to machine code before the
    // first frame (a fifth of a second, on the main thread, which the starting web process
    // waits on for its page) and emulates a GPU for every frame after; the cairo renderer
    // draws the same window with plain CPU code. GTK takes a renderer named on the display
    // ahead of the environment's, so a renderer the user chose is left alone.
    if (!display || g_getenv("GSK_RENDERER") || !openGlIsSoftware(display)) return;
    g_object_set_data(G_OBJECT(display), "gsk-renderer", const_cast<char*>("cairo"));
}

}  // namespace quor::gtk
