// The desktop platform on GTK 4 and GIO: the single-instance application, the main loop, the
// window, menus, settings, HTTP, notifications, panels and the file manager.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_file_defaults.h"
#include "platform/desktop.h"
#include "platform/gtk/bundle_watch.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/instance_hold.h"
#include "platform/gtk/journal.h"
#include "platform/gtk/soup_http.h"

namespace quor::gtk {

class GtkMainWindow;
class GtkMenuBar;

inline constexpr const char* kApplicationId = "app.plotloom.Quor";

class GtkDesktop final : public Desktop {
public:
    // updates: the build's update settings; see updateSettings() for what may override them.
    GtkDesktop(int argc, char** argv, UpdateSettings updates);
    ~GtkDesktop() override;

    int run(ApplicationDelegate& delegate) override;
    void replyToApplicationShouldTerminate(bool terminate) override;

    void post(std::function<void()> fn) override;
    TimerId postAfter(double seconds, std::function<void()> fn) override;
    TimerId repeatEvery(double seconds, std::function<void()> fn) override;
    void cancelTimer(TimerId id) override;
    double now() const override;
    std::unique_ptr<SerialQueue> makeSerialQueue(const std::string& label) override;

    fs::path applicationSupportFolder() const override;
    fs::path builtInBundleFolder() const override;
    std::optional<std::string> hostBuildString() const override;
    // QUOR_UPDATE_SERVER_BASE in the environment, when set and not empty, replaces the server
    // base (tests point it at a local HTTPS server); the key always stays the build's.
    UpdateSettings updateSettings() const override;
    // --bundle DIR: a web developer's folder, served as it is.
    bool builtInBundleIsUsersFolder() const override { return bundleOverride_.has_value(); }
    UserDefaults& defaults() override { return *defaults_; }
    void writeJournal(const std::string& message,
                      const std::vector<std::pair<std::string, std::string>>& fields) override {
        writeJournalLine(message, fields);
    }

    void httpRequest(const HttpRequest& request, std::function<void(HttpResult)> completion) override;

    std::unique_ptr<WebView> createWebView(WebViewConfiguration configuration) override;
    std::unique_ptr<Window> createWindow(const WindowOptions& options) override;
    void activate() override;

    void setMainMenu(std::vector<Menu> menus, MenuTarget& target) override;
    bool currentEventIsKeyDown() const override;

    void sendNotification(const Notification& notification) override;
    void openUrl(const std::string& url) override;
    void revealInFileManager(const fs::path& path) override;
    void chooseFolder(const FolderPanelOptions& options,
                      std::function<void(std::optional<fs::path>)> completion) override;
    PanelId runAlert(const AlertOptions& options, std::function<void(int)> completion) override;
    PanelId runPrompt(const PromptOptions& options,
                      std::function<void(std::optional<std::string>)> completion) override;
    void closePanel(PanelId id) override;
    void chooseFiles(const OpenPanelOptions& options,
                     std::function<void(std::optional<std::vector<fs::path>>)> completion) override;
    void chooseSaveLocation(const SavePanelOptions& options,
                            std::function<void(std::optional<fs::path>)> completion) override;

    bool isDarkAppearance() const override;
    void observeAppearance(std::function<void()> changed) override;
    void setApplicationIcon(const std::string& variant) override;
    std::unique_ptr<MediaFileService> serveMediaFiles(MediaFileHandler handler) override;

private:
    struct Timer;

    TimerId addTimer(double seconds, bool repeats, std::function<void()> fn);
    void ensureLaunched();
    void waitForTheFolder();
    void launch();
    // Adds the folder of the application's own icons to the icon theme, once.
    void findOwnIcons();
    bool takeInstanceLock();
    void answerHandOff(GVariant* request);
    void requestQuit();
    void hideWindows();
    void sessionEnding();
    void releaseBusName();
    void cancelOpenDialogs();
    // The file choosers of GTK 4.10 and later are cancelled through one cancellable, made on
    // first use and replaced once cancelled; before 4.10 they are GtkDialogs like the others.
    GCancellable* fileDialogCancellable();
    void cancelFileDialogs();
    // Ctrl+Q in one of the host's dialogs quits as it does in the main window.
    void quitFromDialog(GtkWidget* dialog);
    void performStandardAction(const std::string& action);
    bool standardActionEnabled(const std::string& action) const;
    int handleLocalOptions(GVariantDict* options);
    // The installed data folder, or the source tree's data folder in a build tree.
    fs::path dataFolder() const;
    // Where the web view keeps website data and its cache.
    WebViewFolders webViewFolders() const;

    int argc_;
    char** argv_;
    GtkApplication* app_ = nullptr;
    ApplicationDelegate* delegate_ = nullptr;
    bool launched_ = false;
    bool ownIconsFound_ = false;
    std::string windowIcon_;  // the icon name the window shows, or is about to
    bool quitting_ = false;
    guint sessionInhibit_ = 0;
    bool waitingForEarlierInstance_ = false;
    InstanceHold instance_;
    std::vector<guint> signalSources_;
    std::optional<fs::path> bundleOverride_;
    // --watch: the page reloads when a file of bundleOverride_ changes. --inspect: the Web
    // Inspector opens with the window.
    bool watchBundle_ = false;
    bool openInspector_ = false;
    std::unique_ptr<BundleWatch> bundleWatch_;
    UpdateSettings updates_;
    std::unique_ptr<JsonFileDefaults> defaults_;
    SoupHttpClient http_;
    std::unique_ptr<GtkMenuBar> menuBar_;
    GtkMainWindow* window_ = nullptr;  // owned by the application delegate
    GtkWebView* webView_ = nullptr;    // owned by the application delegate
    // The web view's network session, started before GTK by the instance that will show the
    // window; handed to the web view when it is made.
    GObjectPtr<WebKitNetworkSession> networkSession_;
    std::map<TimerId, guint> timers_;
    TimerId nextTimer_ = 1;
    PanelId nextPanel_ = 1;
    GObjectPtr<GCancellable> fileDialogs_;
    GSettings* interfaceSettings_ = nullptr;
    std::function<void()> appearanceChanged_;
    // The settings portal's answer, once it has given one: the desktop's dark preference.
    std::optional<bool> portalDark_;
    guint portalSubscription_ = 0;
    GDBusConnection* portalBus_ = nullptr;  // held: the application lets go of its own at the end
    // GTK's own flag as the user set it, read before the host first sets it.
    std::optional<bool> gtkPrefersDark_;
    void watchAppearancePortal();
    void takePortalColorScheme(GVariant* value);
    void applyDarkStyle();
    void appearanceMayHaveChanged();
    static bool gtkSettingsPreferDark();
};

}  // namespace quor::gtk
