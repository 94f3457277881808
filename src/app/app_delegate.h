// The application delegate: builds the window and the web view at launch and holds the state
// that the shell channel, the menus and the window chrome share.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/web_view.h"

namespace quor {

class StoreBridge;
class BundleUpdater;
class UpdatePrompts;
class PagePanels;
class MediaFileServer;

inline constexpr const char* kAppScheme = "corvane";
inline constexpr const char* kStartPage = "corvane://app/index.html";
inline constexpr double kStartPageTimeoutSeconds = 60;
inline constexpr const char* kWindowTitle = "Quor \u2014 Plotloom";
inline constexpr const char* kFrameAutosaveName = "CorvaneMain";
inline constexpr double kFirstUpdateCheckSeconds = 8.0;
inline constexpr double kUpdateCheckIntervalSeconds = 21600;

class AppDelegate final : public ApplicationDelegate,
                          public WebViewDelegate,
                          public WindowDelegate,
                          public MenuTarget,
                          public std::enable_shared_from_this<AppDelegate> {
public:
    // Reads "cvTitleBar" and "cvDockIcon" and creates the store bridge.
    explicit AppDelegate(Desktop& desktop);
    ~AppDelegate() override;

    // ---- State shared by the shell channel, the menus and the chrome, in declaration order.
    std::unique_ptr<Window> window;
    std::unique_ptr<WebView> webView;
    std::shared_ptr<StoreBridge> storeBridge;
    bool quorTitleBar = true;
    // The band's window buttons where the desktop first put them, captured once; their
    // spacing is kept in the custom layout.
    std::vector<Rect> lightsHome;
    static constexpr double lightsX = 20;
    static constexpr double lightsCentreY = 36;
    static constexpr double customBandHeight = 72;
    const std::string printShim =
        "window.print = function () { window.webkit.messageHandlers.cvPrint.postMessage('print'); };";
    std::string dockIconChoice = "auto";
    bool appearanceWatch = false;
    std::string dockIconShown;
    bool terminateReplied = false;
    std::map<std::string, std::string> labels;
    Json shellState = Json::object();
    TimerId updateTimer = 0;
    // The alerts and the page hook that follow update checks, and the switch to a ready
    // bundle; made at launch.
    std::shared_ptr<UpdatePrompts> updatePrompts;
    // The page's alert, confirm, prompt, file input and download panels.
    std::unique_ptr<PagePanels> pagePanels;
    // Opens the bundle's audio and video for the web view's media players; made at launch.
    std::unique_ptr<MediaFileServer> mediaFiles;

    // ---- Application lifecycle
    void applicationDidFinishLaunching() override;
    TerminateReply applicationShouldTerminate() override;
    void openFiles(const std::vector<std::string>& paths) override;

    void clearWebCaches();
    void reloadStartPage();
    void scheduleUpdateChecks();

    // ---- Shell channel ("cvShell", "cvPrint")
    void didReceiveScriptMessage(const ScriptMessage& message);
    void notify(const std::string& title, const std::string& body);
    void print();

    // ---- Menus
    void buildMainMenu();
    void performMenuAction(const MenuItem& item) override;
    MenuValidation validateMenuItem(const MenuItem& item) override;
    void menuCommand(const MenuItem& item);
    void toggleTitleBar();
    void checkForUpdatesMenu();

    // ---- Chrome
    void layoutWindowButtons();
    void updateDockIcon();
    // Makes the window match quorTitleBar; nothing in full screen.
    void applyTitleBarMode();
    // Tells the page the mode and the full-screen state (read from the window when not given).
    void pushChromeState(std::optional<bool> fullScreen = std::nullopt);

    // ---- Window delegate
    void windowWillEnterFullScreen() override;
    void windowDidExitFullScreen() override;
    void windowDidBecomeKey() override;
    void windowDidResignKey() override;
    void windowDidResize() override;

    // ---- Web view delegate
    NavigationPolicy decidePolicyForNavigation(const NavigationAction& action) override;
    NavigationPolicy decidePolicyForResponse(bool canShowMimeType) override;
    void requestedNewWindow(const std::string& url) override;
    void navigationFinished() override;
    void runJavaScriptAlert(const std::string& message, std::function<void()> done) override;
    void runJavaScriptConfirm(const std::string& message, std::function<void(bool)> done) override;
    void runJavaScriptPrompt(const std::string& message, const std::string& defaultText,
                             std::function<void(std::optional<std::string>)> done) override;
    void runOpenPanel(bool allowsMultipleSelection,
                      std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void decideDownloadDestination(const std::string& suggestedFilename,
                                   std::function<void(std::optional<std::string>)> done) override;

private:
    void handleTitlebarMessage(const Json& body);
    void handleStateMessage(const Json& body);
    void quietUpdateCheck();
    void makeUpdatePrompts();
    void layoutWindowButtonsNowAndLater();
    void finishTermination();
    WebViewConfiguration makeWebViewConfiguration();
    // The document-start scripts of the next page load: the print shim and the chrome object.
    std::vector<UserScript> pageUserScripts();
    // Puts pageUserScripts in place of the web view's scripts, for its next load.
    void replaceUserScripts();

    Desktop& desktop_;
};

}  // namespace quor
