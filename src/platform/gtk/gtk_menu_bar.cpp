#include "platform/gtk/gtk_menu_bar.h"

namespace quor::gtk {

GtkMenuBar::GtkMenuBar(GtkApplication* app, std::function<void(const std::string&)> standardAction,
                       std::function<bool(const std::string&)> standardEnabled)
    : app_(app), standardAction_(std::move(standardAction)), standardEnabled_(std::move(standardEnabled)) {}

void GtkMenuBar::attachWindow(GtkWindow*) {}
void GtkMenuBar::install(std::vector<Menu>, MenuTarget&) {}
void GtkMenuBar::revalidate() {}
bool GtkMenuBar::deliveringShortcut() const { return false; }

}  // namespace quor::gtk
