// Asks for work after a window's first frame, as the host does for its menus and its icon, and
// prints one line of what came of it:
//   first_frame_probe shown    the window is presented: "ran painted=1 soon=1 later=1"
//   first_frame_probe hidden   the window is never presented: "ran painted=0 waited=1"
//   first_frame_probe gone     the window goes before its first frame: "dropped"
// "painted" says whether the window's frame clock had painted when the work ran, "soon" that it
// ran before a low-priority idle added at that first paint (so from the idle moment right after
// it, not two seconds on), "later" that work asked for once the frame was shown ran too, and
// "waited" that two seconds had passed.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gtk/first_frame.h"

namespace {

bool painted = false;
bool idleAfterPaintRan = false;

void finish(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    gtk_init();
    GtkWidget* window = gtk_window_new();
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         g_signal_connect(gtk_widget_get_frame_clock(widget), "after-paint",
                                          G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                                              if (!painted)
                                                  g_idle_add_full(G_PRIORITY_LOW, +[](gpointer) -> gboolean {
                                                      idleAfterPaintRan = true;
                                                      return G_SOURCE_REMOVE;
                                                  }, nullptr, nullptr);
                                              painted = true;
                                          }),
                                          nullptr);
                     }),
                     nullptr);
    const gint64 asked = g_get_monotonic_time();
    GtkWindow* gtkWindow = GTK_WINDOW(window);
    quor::gtk::afterFirstFrame(gtkWindow, [gtkWindow, asked, mode] {
        const bool waited = g_get_monotonic_time() - asked >= 2 * G_USEC_PER_SEC;
        if (mode == "hidden") finish("ran painted=" + std::to_string(painted) + " waited=" + std::to_string(waited));
        if (mode != "shown") finish("ran although the window had gone");
        const std::string first = "ran painted=" + std::to_string(painted) + " soon=" + std::to_string(!idleAfterPaintRan);
        quor::gtk::afterFirstFrame(gtkWindow, [first] { finish(first + " later=1"); });
    });
    if (mode == "shown") gtk_window_present(gtkWindow);
    if (mode == "gone") gtk_window_destroy(gtkWindow);
    // Long enough for the two seconds the work may wait, and for a slow first frame.
    g_timeout_add_seconds(20, +[](gpointer) -> gboolean {
        finish("dropped");
        return G_SOURCE_REMOVE;
    }, nullptr);
    if (mode == "gone")
        g_timeout_add_seconds(4, +[](gpointer) -> gboolean {
            finish("dropped");
            return G_SOURCE_REMOVE;
        }, nullptr);
    for (;;) g_main_context_iteration(nullptr, TRUE);
}
