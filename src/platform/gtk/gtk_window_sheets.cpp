// Dialogs that belong to the window hold the page, not the window. While one is up the page
// hears neither pointer nor keys (it is waiting for the answer anyway), but the window's own
// controls stay live: its buttons, its menu bar and its shortcuts, so the user can still quit,
// close or reach a menu while the page asks one question after another.
//
// So such a dialog is not modal in GTK's sense or the window manager's: GTK would send every
// click of its window group to it, and GNOME's compositor gives a window that has a modal
// dialog no pointer input at all, its close button included. It stays above the window as its
// transient, in a window group of its own.
#include "platform/gtk/gtk_main_window.h"

namespace quor::gtk {

void GtkMainWindow::holdPageFor(GtkWindow* dialog) {
    GtkWindowGroup* own = gtk_window_group_new();
    gtk_window_group_add_window(own, dialog);
    g_object_unref(own);  // the dialog keeps its group
    gtk_window_set_transient_for(dialog, window_);
    gtk_window_set_modal(dialog, FALSE);

    if (sheets_++ == 0 && page_) gtk_widget_set_sensitive(page_, FALSE);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, GtkMainWindow* self) {
                         if (--self->sheets_ > 0 || self->closing_ || !self->page_) return;
                         gtk_widget_set_sensitive(self->page_, TRUE);
                         // The page had the focus before the question, and gets it back.
                         gtk_widget_grab_focus(self->page_);
                     }),
                     this);
}

}  // namespace quor::gtk
