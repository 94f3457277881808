// The web view on WebKitGTK 6.0: one WebKitWebView with its own user content manager, the app
// scheme on a private web context, and persistent website data in the user's data folder.
#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/page_accessibility_bridge.h"
#include "platform/web_view.h"

namespace quor::gtk {

struct WebViewFolders {
    std::filesystem::path websiteData;  // cookies, local storage, IndexedDB
    std::filesystem::path cache;        // disk cache
};

// The network session that keeps website data in folders, with its network process already
// starting: every load of the page goes through that process, so a host that starts it
// before GTK (whose start takes as long) has it ready when the page asks. Needs no display.
GObjectPtr<WebKitNetworkSession> startPersistentNetworkSession(const WebViewFolders& folders);

class GtkWebView final : public WebView {
public:
    // persistentSession: a session from startPersistentNetworkSession over the same folders;
    // without one, the view makes its own.
    GtkWebView(WebViewConfiguration configuration, const WebViewFolders& folders,
               GObjectPtr<WebKitNetworkSession> persistentSession = {});
    ~GtkWebView() override;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    WebKitWebView* view() const { return view_; }
    // Turns on the developer tools and shows the Web Inspector beside the window.
    void openInspector();
    // gtk_web_view_focus_edge.cpp: focuses the first control of view's page, or its last.
    static void focusPageEdge(WebKitWebView* view, bool first);

    void setDelegate(WebViewDelegate* delegate) override { delegate_ = delegate; }
    void load(const std::string& url, double timeoutSeconds) override;
    std::string currentUrl() const override;
    void evaluateScript(const std::string& script) override;
    void callAsyncScript(const std::string& functionBody,
                         std::function<void(bool)> completion) override;
    void removeAllUserScripts() override;
    void addUserScript(const UserScript& script) override;
    void clearCaches(std::function<void()> completion) override;
    void print(const PrintSettings& settings) override;
    void setDragBand(double band) override { dragBand_ = band; }
    void setDragHoles(std::vector<Rect> holes) override { dragHoles_ = std::move(holes); }
    double dragBand() const override { return dragBand_; }
    std::vector<Rect> dragHoles() const override { return dragHoles_; }

private:
    struct Handler;  // one registered message handler

    void connectSignals();
    bool messageComesFromApp() const;
    void cancelLoadTimeout();

    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    // gtk_web_view_dialogs.cpp: the page's dialogs, its file input and downloads.
    void connectDialogSignals();
    // gtk_web_view_context_menu.cpp: the context menu cut down to editing.
    void connectContextMenu();
    // gtk_web_view_text_scale.cpp: the desktop's text scaling factor as the page's text zoom.
    void followDesktopTextScale();
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self);
    static void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self);
    static gboolean onDecideDestination(WebKitDownload* download, char* suggestedFilename, gpointer self);
    // gtk_web_view_download_links.cpp: links marked as downloads that lead to another origin.
    void watchDownloadLinks();
    void addDownloadLinkScript();
    static void onDownloadLink(WebKitUserContentManager*, JSCValue* value, gpointer self);
    // The name such a link gave its download, or null.
    static const char* downloadLinkName(WebKitDownload* download);
    // One of the host's own scripts, run at document start in the main frame, in a script
    // world of its own that the page can neither see nor call.
    void addScriptInWorld(const char* source, const char* world);

    WebViewConfiguration configuration_;
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitNetworkSession> session_;
    GObjectPtr<WebKitUserContentManager> contentManager_;
    WebKitWebView* view_ = nullptr;  // owned by the widget tree once placed; we hold a ref
    std::vector<std::unique_ptr<Handler>> handlers_;
    WebViewDelegate* delegate_ = nullptr;
    guint loadTimeout_ = 0;
    double dragBand_ = 0;
    std::vector<Rect> dragHoles_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<PageAccessibilityBridge> accessibilityBridge_;  // GTK older than 4.14
};

}  // namespace quor::gtk
