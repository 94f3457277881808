#pragma once

#include <gdk/gdk.h>

namespace quor::gtk {

// Whether the OpenGL that GTK draws the display's windows with is rasterised by the CPU
// (Mesa's llvmpipe or softpipe): a virtual machine without 3D, a remote or virtual X server.
// Asked of the driver without making a GL context.
bool openGlIsSoftware(GdkDisplay* display);

// On a display whose OpenGL is software, has GTK draw the windows with its cairo renderer,
// unless the user chose a renderer (GSK_RENDERER). Call before the first window is shown.
void preferCairoWhereOpenGlIsSoftware(GdkDisplay* display);

}  // namespace quor::gtk
