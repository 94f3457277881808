// Tab through the window as through a native one: past the page's last control to the window's
// own controls (the band's window buttons, or the header bar's), and from the last of them back
// into the page at its first control; Shift+Tab the other way round. With nothing else in the
// window to focus (full screen) the focus goes round within the page.
//
// WebKitGTK 2.50 on GTK 4.8 gets there only in part (measured). At the page's last control it
// takes the focus out of the page's document and moves GTK's focus along the window's chain,
// where the next stop after the web view is a focusable child WebKit keeps inside it (a
// GtkTextView): the keyboard then reaches nothing, and the page no control. Then it hands the
// key back to the window as one the page did not handle, and GTK's own Tab handling would move
// the focus a second time. Coming back along GTK's chain from the window's controls, the focus
// stops on the web view or on that child, and the page's document has the focus but no focused
// element. The window steps in where the focus lands on the web view by Tab.
#include <vector>

#include "platform/gtk/gtk_main_window.h"
#include "platform/gtk/gtk_web_view.h"

namespace quor::gtk {
namespace {

bool isTab(guint key) { return key == GDK_KEY_Tab || key == GDK_KEY_ISO_Left_Tab || key == GDK_KEY_KP_Tab; }

void collectWindowControls(GtkWidget* widget, std::vector<GtkWidget*>& found) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_WINDOW_CONTROLS(child)) found.push_back(child);
        else collectWindowControls(child, found);
    }
}

}  // namespace

// GTK 4.8 keeps the window buttons out of the focus chain (GtkWindowControls makes each one
// unable to take the focus), so Tab never reaches them, in a header bar or in the band. They
// are let in here; a click on one still leaves the focus where it was. GtkWindowControls makes
// its buttons again whenever the button layout changes, so this runs before every Tab.
void GtkMainWindow::letTabReachWindowButtons() {
    std::vector<GtkWidget*> controls{controls_};
    collectWindowControls(headerBar_, controls);
    for (GtkWidget* box : controls) {
        gtk_widget_set_can_focus(box, TRUE);
        for (GtkWidget* button = gtk_widget_get_first_child(box); button; button = gtk_widget_get_next_sibling(button)) {
            if (!GTK_IS_BUTTON(button) || gtk_widget_get_can_focus(button)) continue;
            gtk_widget_set_focus_on_click(button, FALSE);
            gtk_widget_set_can_focus(button, TRUE);
        }
    }
}

bool GtkMainWindow::holdsFocusInPage(GtkWidget* focus) const {
    return focus && (focus == page_ || gtk_widget_is_ancestor(focus, page_));
}

void GtkMainWindow::passTabFocus() {
    GtkEventController* keys = gtk_event_controller_key_new();
    // Ahead of the web view and of GTK's own Tab handling; the key goes on as before.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey* controller, guint key, guint, GdkModifierType state,
                                    GtkMainWindow* self) -> gboolean {
                         // Shift on its way to Shift+Tab changes nothing.
                         GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
                         if (event && gdk_key_event_is_modifier(event)) return FALSE;
                         const int direction =
                             !isTab(key) ? 0 : (key == GDK_KEY_ISO_Left_Tab || (state & GDK_SHIFT_MASK)) ? -1 : 1;
                         if (direction) self->letTabReachWindowButtons();
                         GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(self->window_));
                         const bool inPage = self->holdsFocusInPage(focus);
                         const guint32 time = event ? gdk_event_get_time(event) : 0;
                         // WebKit hands back a Tab that took the focus out of the page, once it
                         // has moved GTK's focus itself: GTK would move it once more.
                         if (direction && direction == self->pageTab_ && time && time == self->pageTabTime_ &&
                             focus != self->page_)
                             return TRUE;
                         // A key for the page: WebKit moves the focus out of it, if the key
                         // takes it there, some time later, once the page has handled the key.
                         // A page that takes Tab for itself keeps it.
                         if (inPage) {
                             self->pageTab_ = direction;
                             self->pageTabTime_ = time;
                             self->pageTabOpen_ = direction != 0;
                             return FALSE;
                         }
                         // A key among the window's controls: GTK moves the focus while it
                         // handles the key.
                         self->windowTab_ = direction;
                         if (direction && !self->windowTabEnd_)
                             self->windowTabEnd_ = g_idle_add(+[](gpointer data) -> gboolean {
                                 auto* self = static_cast<GtkMainWindow*>(data);
                                 self->windowTabEnd_ = 0;
                                 self->windowTab_ = 0;
                                 return G_SOURCE_REMOVE;
                             }, self);
                         return FALSE;
                     }),
                     this);
    gtk_widget_add_controller(GTK_WIDGET(window_), keys);

    g_signal_connect(window_, "notify::focus-widget", G_CALLBACK(+[](GObject*, GParamSpec*, GtkMainWindow* self) {
                         GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(self->window_));
                         if (!self->holdsFocusInPage(focus)) return;
                         // Into the page by GTK's chain (on the web view, or on its child), or
                         // out of it by WebKit's Tab (on the child): decided once GTK has
                         // finished moving the focus.
                         if (self->windowTab_) self->tabStep_ = self->windowTab_ * 2;
                         else if (self->pageTabOpen_ && focus != self->page_) self->tabStep_ = self->pageTab_;
                         else return;
                         self->windowTab_ = 0;
                         self->pageTabOpen_ = false;
                         if (self->tabMove_) return;
                         self->tabMove_ = g_idle_add(+[](gpointer data) -> gboolean {
                             auto* self = static_cast<GtkMainWindow*>(data);
                             self->tabMove_ = 0;
                             self->stepTabFocus();
                             return G_SOURCE_REMOVE;
                         }, self);
                     }),
                     this);
}

void GtkMainWindow::stepTabFocus() {
    const int step = tabStep_;
    tabStep_ = 0;
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_));
    // The focus went elsewhere meanwhile (a click, a menu).
    if (!step || !holdsFocusInPage(focus)) return;
    const bool forward = step > 0;
    if (step == 1 || step == -1) {
        // Out of the page: on along the window's chain, past the web view's own child.
        gtk_widget_child_focus(GTK_WIDGET(window_), forward ? GTK_DIR_TAB_FORWARD : GTK_DIR_TAB_BACKWARD);
        focus = gtk_root_get_focus(GTK_ROOT(window_));
        // Nothing else in the window takes the focus: round within the page.
        if (focus && !holdsFocusInPage(focus)) return;
    }
    // Into the page, at its first control (Tab) or its last (Shift+Tab). WebKit hears the page
    // has the focus again from GTK's focus on the web view itself.
    gtk_widget_grab_focus(page_);
    GtkWebView::focusPageEdge(WEBKIT_WEB_VIEW(page_), forward);
}

}  // namespace quor::gtk
