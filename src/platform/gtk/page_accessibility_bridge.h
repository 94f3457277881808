// The page's accessibility tree for screen readers on GTK older than 4.14.
//
// WebKit's web process publishes the page's tree on the desktop's accessibility bus in any case,
// but only GTK 4.14's GtkAtSpiSocket can hang it under the web view; on older GTK nothing leads
// to it. This bridge gives it a place in the desktop's tree: it registers, on a connection of
// its own, a small application object ("Quor page", toolkit WebKitGTK) with the registry and
// holds the web process's root as that application's only child. A screen reader then finds
// the page's document, headings, text and fields as a second application of Quor, and hears its
// focus and text events, which the web process sends itself.
#pragma once

#include <gio/gio.h>

#include <string>
#include <thread>

namespace quor::gtk {

class PageAccessibilityBridge {
public:
    // Starts when the desktop has an accessibility bus; does nothing otherwise.
    PageAccessibilityBridge();
    ~PageAccessibilityBridge();
    PageAccessibilityBridge(const PageAccessibilityBridge&) = delete;
    PageAccessibilityBridge& operator=(const PageAccessibilityBridge&) = delete;

    // A page has loaded: looks for the web process's root again (a new web process after a
    // crash or a bundle switch has a new one).
    void pageLoaded();

private:
    void run(std::string busAddress);
    void attach();
    static void onMethod(GDBusConnection*, const char* sender, const char* path, const char* interface,
                         const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* onGetProperty(GDBusConnection*, const char* sender, const char* path, const char* interface,
                                   const char* property, GError** error, gpointer self);
    static gboolean onSetProperty(GDBusConnection*, const char* sender, const char* path, const char* interface,
                                  const char* property, GVariant* value, GError** error, gpointer self);
    GVariant* reference() const;

    GMainContext* context_ = nullptr;  // the bridge's thread's
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    // Touched on the bridge's thread only.
    std::string registryName_;
    std::string pageName_, pagePath_;  // the web process's root, once found
    int id_ = 0;
    int attempts_ = 0;  // looks left for a root that is not there yet
    GSource* retry_ = nullptr;
};

}  // namespace quor::gtk
