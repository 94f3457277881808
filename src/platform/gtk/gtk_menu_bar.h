// The application's menu bar: the core's menu table as a GMenuModel with one GSimpleAction per
// item, enabled and checked from the items' validation, and the items' shortcuts caught on the
// window before the web view sees the key.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace quor::gtk {

class GtkMenuBar {
public:
    // app: the running GtkApplication. standardAction performs a platform action
    // ("terminate:", "copy:", "performClose:", ...) and standardEnabled says whether it can run
    // now.
    GtkMenuBar(GtkApplication* app, std::function<void(const std::string& action)> standardAction,
               std::function<bool(const std::string& action)> standardEnabled);
    ~GtkMenuBar();
    GtkMenuBar(const GtkMenuBar&) = delete;
    GtkMenuBar& operator=(const GtkMenuBar&) = delete;

    // Shortcuts are caught on this window; a later call moves them to the new window.
    void attachWindow(GtkWindow* window);
    // Replaces the whole bar.
    void install(std::vector<Menu> menus, MenuTarget& target);
    // Asks validation again for every item now.
    void revalidate();
    // True while a shortcut is being delivered.
    bool deliveringShortcut() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quor::gtk
