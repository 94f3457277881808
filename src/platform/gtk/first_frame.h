// Work a window can do without until it is on screen: run once the window has shown its first
// frame, from the main loop's next idle moment, so that it holds up no part of that frame.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace quor::gtk {

// Runs work after window's first frame; from the next idle moment if the window has shown one
// already. Work still waiting when the window goes is dropped. A window that paints nothing
// for two seconds after the first work was asked of it (one kept off screen) gets it then.
void afterFirstFrame(GtkWindow* window, std::function<void()> work);

// Whether window has shown its first frame (or has been given up waiting for).
bool hasShownFirstFrame(GtkWindow* window);

}  // namespace quor::gtk
