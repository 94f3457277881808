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

// Mesa marks the device of an EGL display that its software rasterisers drive.
bool eglDeviceIsSoftware(EGLDisplay display) {
    if (display == EGL_NO_DISPLAY || !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_query")) return false;
    EGLAttrib device = 0;
    if (!eglQueryDisplayAttribEXT(display, EGL_DEVICE_EXT, &device) || !device) return false;
    const char* extensions = eglQueryDeviceStringEXT(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
    return extensions && std::strstr(extensions, "EGL_MESA_device_software");
}

}  // namespace

bool openGlIsSoftware(GdkDisplay* display) {
    if (!display) return false;
#ifdef GDK_WINDOWING_X11
    // GTK 4.18 marks its whole X11 backend deprecated, on the way to GTK 5; it is still the
    // backend of every X session, and these calls have no replacement.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (GDK_IS_X11_DISPLAY(display)) {
        // GTK draws an X display through EGL or GLX, whichever it could set up.
        if (EGLDisplay egl = gdk_x11_display_get_egl_display(display)) return eglDeviceIsSoftware(egl);
        Display* x = gdk_x11_display_get_xdisplay(display);
        const int screen = gdk_x11_screen_get_screen_number(gdk_x11_display_get_screen(display));
        if (!epoxy_has_glx_extension(x, screen, "GLX_MESA_query_renderer")) return false;
        unsigned int accelerated = 1;
        return glXQueryRendererIntegerMESA(x, screen, 0, GLX_RENDERER_ACCELERATED_MESA, &accelerated) &&
               !accelerated;
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display))
        if (EGLDisplay egl = gdk_wayland_display_get_egl_display(display)) return eglDeviceIsSoftware(egl);
#endif
    return false;
}

void preferCairoWhereOpenGlIsSoftware(GdkDisplay* display) {
    // On a CPU rasteriser, GTK's GL renderer compiles its shaders to machine code before the
    // first frame (a fifth of a second, on the main thread, which the starting web process
    // waits on for its page) and emulates a GPU for every frame after; the cairo renderer
    // draws the same window with plain CPU code. GTK reads a renderer named on the display
    // before the environment's, so the user's own choice (GSK_RENDERER) is looked for here; an
    // empty one names none (GTK warns of it and picks as if unset).
    const char* named = g_getenv("GSK_RENDERER");
    if (!display || (named && *named) || !openGlIsSoftware(display)) return;
    g_object_set_data(G_OBJECT(display), "gsk-renderer", const_cast<char*>("cairo"));
}

}  // namespace quor::gtk
