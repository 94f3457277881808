// The page's band as the window's title bar: a press there and a move past the drag threshold
// hand the window to the window manager, a double-click does what the desktop does for title
// bars, and the page sees none of these presses.
//
// The move starts at the threshold, as GTK's own title bars do, not at the press: a move
// started at the press makes the window manager take the pointer until the button is
// released, and on a busy machine its grab can swallow the second click of a double-click.
#include "chrome/drag_region.h"
#include "platform/gtk/gtk_main_window.h"

namespace quor::gtk {
// A double-click in the band does what one on a title bar does. Where the compositor takes
// title-bar gestures itself (GNOME's, on Wayland) it is asked, as GTK's own title bars ask it;
// elsewhere GTK's gtk-titlebar-double-click, which GTK keeps in step with the desktop (XSettings
// on X11, the settings portal or GNOME's settings on Wayland, settings.ini), read at the
// double-click, so a change on the desktop applies to the next one.
void GtkMainWindow::doubleClickInBand(GdkEvent* event) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (!surface || !GDK_IS_TOPLEVEL(surface)) return;
    if (gdk_toplevel_titlebar_gesture(GDK_TOPLEVEL(surface), GDK_TITLEBAR_GESTURE_DOUBLE_CLICK)) return;
    char* setting = nullptr;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(window_)), "gtk-titlebar-double-click", &setting, nullptr);
    const BandDoubleClick action = bandDoubleClickFor(setting ? setting : "");
    g_free(setting);
    switch (action) {
    case BandDoubleClick::Minimize: gtk_window_minimize(window_); break;
    case BandDoubleClick::Lower: gdk_toplevel_lower(GDK_TOPLEVEL(surface)); break;
    case BandDoubleClick::WindowMenu:
        if (event) gdk_toplevel_show_window_menu(GDK_TOPLEVEL(surface), event);
        break;
    case BandDoubleClick::Nothing: break;
    case BandDoubleClick::ToggleMaximize: toggleMaximized(); break;
    }
}

void GtkMainWindow::installDragGesture(GtkWidget* target) {
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    g_signal_connect(click, "pressed", G_CALLBACK((+[](GtkGestureClick* gesture, int presses, double x, double y,
                                                      GtkMainWindow* self) {
                         self->bandPressed_ = false;
                         if (!self->content_) return;
                         GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
                         if (!isInDragRegion(x, y, gtk_widget_get_width(widget), self->content_->dragBand(),
                                             self->content_->dragHoles(), self->isFullScreen()))
                             return;
                         // Claimed, so the page never sees the press (nor its release).
                         gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
                         if (presses == 2) {
                             self->doubleClickInBand(
                                 gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture)));
                             return;
                         }
                         // A single or a triple press may still become a drag.
                         self->bandPressed_ = true;
                     })),
                     this);

    // Grouped with the click gesture, the drag shares its claim on the press and follows the
    // pointer from there.
    GtkGesture* drag = gtk_gesture_drag_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drag), GTK_PHASE_CAPTURE);
    g_signal_connect(drag, "drag-update", G_CALLBACK((+[](GtkGestureDrag* gesture, double dx, double dy,
                                                         GtkMainWindow* self) {
                         if (!self->bandPressed_) return;
                         GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
                         if (!gtk_drag_check_threshold(widget, 0, 0, static_cast<int>(dx), static_cast<int>(dy))) return;
                         self->bandPressed_ = false;
                         double x = 0, y = 0;
                         gtk_gesture_drag_get_start_point(gesture, &x, &y);
                         GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(self->window_));
                         GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
                         if (!surface || !event || !GDK_IS_TOPLEVEL(surface)) return;
                         // The move starts from the press in the surface's coordinates, which
                         // include the margin the window keeps around its widget for the frame
                         // (shadow or resize border). A point in the window widget's own
                         // coordinates lies that margin off, and the window manager then moves
                         // the window by the margin too on the first motion.
                         double sx = x, sy = y;
                         graphene_point_t in{static_cast<float>(x), static_cast<float>(y)}, out{};
                         if (gtk_widget_compute_point(widget, GTK_WIDGET(self->window_), &in, &out)) {
                             double marginX = 0, marginY = 0;
                             gtk_native_get_surface_transform(GTK_NATIVE(self->window_), &marginX, &marginY);
                             sx = out.x + marginX;
                             sy = out.y + marginY;
                         }
                         GdkDevice* device = gdk_event_get_device(event);
                         const guint32 time = gdk_event_get_time(event);
                         // The window manager owns the pointer from here; the gesture ends now
                         // rather than wait for a release it will not see.
                         gtk_event_controller_reset(GTK_EVENT_CONTROLLER(gesture));
                         gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), device, GDK_BUTTON_PRIMARY, sx, sy, time);
                     })),
                     this);
    g_signal_connect(drag, "drag-end", G_CALLBACK((+[](GtkGestureDrag*, double, double, GtkMainWindow* self) {
                         self->bandPressed_ = false;
                     })),
                     this);

    gtk_gesture_group(click, drag);
    gtk_widget_add_controller(target, GTK_EVENT_CONTROLLER(click));
    gtk_widget_add_controller(target, GTK_EVENT_CONTROLLER(drag));
}

}  // namespace quor::gtk
