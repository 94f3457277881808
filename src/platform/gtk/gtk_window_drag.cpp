// The page's band as the window's title bar: a press there and a move past the drag threshold
// hand the window to the window manager, a double-click does what the desktop does for title
// bars, and the page sees none of these presses.
//
// The move starts at the threshold, as GTK's own title bars do, not at the press: a move
// started at the press makes the window manager take the pointer until the button is
// released, and on a busy machine its grab can swallow the second click of a double-click.
#include <string>

#include "chrome/drag_region.h"
#include "platform/gtk/gtk_main_window.h"

namespace quor::gtk {
namespace {

// What a double-click on a title bar does, from the desktop's own setting.
std::string doubleClickAction() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return "toggle-maximize";
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(source, "org.gnome.desktop.wm.preferences", TRUE);
    if (!schema) return "toggle-maximize";
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.desktop.wm.preferences");
    char* value = g_settings_get_string(settings, "action-double-click-titlebar");
    std::string action = value ? value : "toggle-maximize";
    g_free(value);
    g_object_unref(settings);
    return action;
}

}  // namespace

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
                             std::string action = doubleClickAction();
                             if (action == "minimize") gtk_window_minimize(self->window_);
                             else if (action != "none") self->toggleMaximized();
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
