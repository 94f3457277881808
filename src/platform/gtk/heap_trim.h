// Gives the memory of the window's drawing back to the system once it is done with it.
//
// Where the window is drawn by GTK's cairo renderer, each frame takes a few window-sized
// images (5 MB each at 1440 × 900) from malloc and frees them at the frame's end. After the
// first such image is freed, glibc raises its mmap threshold above that size, so from then on
// they come from the heap, and the heap keeps the freed ones: some 15 MB stayed resident in
// a window showing a still page. Keeping them between frames spares the page faults of the
// next frame, so they are given back only after painting, at most once a second: within a
// second of the last frame an idle window holds only what it uses, and a window that paints
// all the time pays one trim and the faults of one frame a second.
#pragma once

#include <gtk/gtk.h>

namespace quor::gtk {

// From the window's first frame on, trims the process's heaps (malloc_trim) a second after
// painting, for as long as the window lives.
void trimHeapAfterPainting(GtkWindow* window);

}  // namespace quor::gtk
