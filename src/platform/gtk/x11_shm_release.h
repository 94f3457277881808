// Gives back the shared memory cairo keeps for a window drawn over X11 once painting pauses.
//
// GTK's cairo renderer hands each X11 frame to the X server through MIT-SHM: cairo takes a
// segment eight times the window's size (64 MB at 1440 × 900) and frees it when the frame's
// image is done with, but only if the X server has by then confirmed the upload. When it has
// not, cairo keeps the image queued and the whole segment attached until the next image it
// makes, which a window showing a still page never asks for: some 10 MB stayed resident in
// the host and in the X server alike.
#pragma once

#include <gtk/gtk.h>

namespace quor::gtk {

// On an X11 display: waits for the X server to catch up, then has cairo look at its queue
// again, so that the segments of finished frames are detached. Does nothing elsewhere.
void releaseX11SharedMemory(GtkWindow* window);

}  // namespace quor::gtk
