// Gives the memory of the window's drawing back to the system once it is done with it.
//
// Where the window is drawn by GTK's cairo renderer, each frame takes a few window-sized
// images (5 MB each at 1440 × 900) from malloc and frees them at the frame's end. After the
// first such image is freed, glibc raises its mmap threshold above that size, so from then on
// they come from the heap, and the heap keeps the freed ones: some 15 MB stayed resident in
// a window showing a still page. Keeping them between frames spares the page faults of the
// next frame, so they are given back only once painting has paused for a second: from then
// on an idle window holds only what it uses, and a window that keeps painting (an animation,
// a blinking caret) keeps its images and pays no trim at all.
#pragma once

#include <gtk/gtk.h>

namespace quor::gtk {

// From the window's first frame on, trims the process's heaps (malloc_trim) and, over X11,
// lets cairo detach the shared memory of its last frames (x11_shm_release.h) whenever the
// window has painted nothing for a second, for as long as the window lives.
void trimHeapAfterPainting(GtkWindow* window);

}  // namespace quor::gtk
