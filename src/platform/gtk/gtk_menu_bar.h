// The window's menu bar, built from the core's menu table.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace quor::gtk {

class GtkMenuBar {
public:
    GtkMenuBar(GtkApplication* app, std::function<void(const std::string& action)> standardAction,
               std::function<bool(const std::string& action)> standardEnabled);
    void attachWindow(GtkWindow* window);
    void install(std::vector<Menu> menus, MenuTarget& target);
    void revalidate();
    bool deliveringShortcut() const;

private:
    GtkApplication* app_;
    std::function<void(const std::string&)> standardAction_;
    std::function<bool(const std::string&)> standardEnabled_;
};

}  // namespace quor::gtk
