// The window for the keyboard and for screen readers: the keyboard focus goes back to the page
// when a menu of the menu bar closes, and the window's own parts carry names a screen reader
// can say rather than GTK's class names.
#include <vector>

#include "platform/gtk/gtk_main_window.h"

namespace quor::gtk {
namespace {

GtkWidget* findDescendant(GtkWidget* widget, GType type) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(child, type)) return child;
        if (GtkWidget* found = findDescendant(child, type)) return found;
    }
    return nullptr;
}

bool hasOpenPopover(GtkWidget* widget) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER(child) && gtk_widget_get_visible(child)) return true;
        if (hasOpenPopover(child)) return true;
    }
    return false;
}

// The visible labels below widget, in order: a menu item's title, then its shortcut.
void collectLabels(GtkWidget* widget, std::vector<const char*>& texts) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (!gtk_widget_get_visible(child)) continue;
        if (GTK_IS_LABEL(child)) {
            if (const char* text = gtk_label_get_text(GTK_LABEL(child)); text && *text) texts.push_back(text);
        } else {
            collectLabels(child, texts);
        }
    }
}

// GTK 4.8 names a menu item after its label. Later GTK (seen on 4.18) hides the label from
// the accessibility tree and gives the item no name at all, so a screen reader says "menu
// item" and nothing else: each item of an open menu is named after its title here, on those
// releases only (on 4.8 a second name would be read twice). The shortcut GTK already gives.
void nameMenuItems(GtkWidget* widget) {
    static const GType modelButton = g_type_from_name("GtkModelButton");
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (modelButton && G_TYPE_CHECK_INSTANCE_TYPE(child, modelButton)) {
            std::vector<const char*> labels;
            collectLabels(child, labels);
            // Named again at every look: GTK sets the relation again whenever the item changes
            // (its check mark, its title), and the relation outranks the item's own label.
            if (!labels.empty()) {
                gtk_accessible_reset_relation(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
                gtk_accessible_update_property(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_PROPERTY_LABEL, labels.front(), -1);
            }
        }
        nameMenuItems(child);
    }
}

bool menuItemsNeedNames() { return gtk_check_version(4, 10, 0) == nullptr; }

}  // namespace

// GTK 4 leaves the focus on the menu bar's title when its menu closes, by Escape or by a
// choice, and the page no longer hears the keyboard until the user clicks it. A desktop menu
// bar hands the focus back to where it was: here that is always the page.
void GtkMainWindow::returnFocusFromMenus(GtkWidget* page) {
    page_ = page;
    g_signal_connect(window_, "notify::focus-widget", G_CALLBACK(+[](GObject*, GParamSpec*, GtkMainWindow* self) {
                         if (self->focusCheck_) return;
                         // Moving from one menu to the next passes the focus through the bar
                         // for a moment; decide once GTK has opened the next menu.
                         self->focusCheck_ = g_idle_add(+[](gpointer data) -> gboolean {
                             auto* self = static_cast<GtkMainWindow*>(data);
                             self->focusCheck_ = 0;
                             GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(self->window_));
                             if (menuItemsNeedNames())
                                 if (GtkWidget* menus = findDescendant(GTK_WIDGET(self->window_), GTK_TYPE_POPOVER_MENU_BAR))
                                     nameMenuItems(menus);
                             // A choice in a menu leaves no focus at all.
                             GtkWidget* bar = focus ? gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER_MENU_BAR) : nullptr;
                             const bool lost = !focus || (bar && !gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER) &&
                                                          !hasOpenPopover(bar));
                             if (lost && self->page_) gtk_widget_grab_focus(self->page_);
                             return G_SOURCE_REMOVE;
                         }, self);
                     }),
                     this);
}

// GTK 4.8 names an unlabelled widget after its class ("GtkPopoverMenuBar"), which a screen
// reader would read out. The menu bar exists once the window has been realized, and is made
// anew whenever it is shown again (after full screen): each one is named.
void GtkMainWindow::nameWindowParts() {
    gtk_accessible_update_property(GTK_ACCESSIBLE(controls_), GTK_ACCESSIBLE_PROPERTY_LABEL, "Window controls", -1);
    g_signal_connect_swapped(window_, "realize", G_CALLBACK(+[](GtkMainWindow* self) { self->nameMenuBar(); }), this);
}

void GtkMainWindow::nameMenuBar() {
    if (GtkWidget* bar = findDescendant(GTK_WIDGET(window_), GTK_TYPE_POPOVER_MENU_BAR))
        gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL, "Menu bar", -1);
}

}  // namespace quor::gtk
