// A deterministic stand-in for the desktop and the web view. Nothing runs by itself: the test
// runs the main queue and the serial queues (runUntilIdle) and moves the clock (advance).
// Whatever the core asks of the platform is recorded for the test to read; panels and alerts
// wait for the test's answer, and one nobody answers counts as cancelled.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_file_defaults.h"
#include "platform/desktop.h"

namespace quor::fake {

class FakeDesktop;

// An alert or prompt waiting for the test's answer: first its options, second its completion.
template <class Options, class Answer>
struct PendingPanel : std::pair<Options, std::function<void(Answer)>> {
    PanelId id = 0;
};

class FakeWebView final : public WebView {
public:
    FakeWebView(FakeDesktop& desktop, WebViewConfiguration configuration);

    // ---- What the test does to the page
    // Posts to a one-way handler; false when no handler of that name exists.
    bool post(const std::string& name, const Json& body);
    // Posts to a handler with reply; the replies land in replies(), in delivery order.
    bool postWithReply(const std::string& name, const Json& body);
    // Requests a URL of a registered scheme.
    SchemeReply request(const std::string& url);
    // Settles the oldest pending async script.
    void settleAsyncScript(bool succeeded = true);

    // ---- What the host did
    WebViewConfiguration configuration;
    WebViewDelegate* delegate = nullptr;
    std::vector<std::pair<std::string, double>> loads;
    std::vector<std::string> scripts;
    std::vector<UserScript> userScripts;  // as currently installed
    std::vector<std::string> asyncScripts;
    std::deque<std::function<void(bool)>> pendingAsync;
    std::vector<Json> replies;
    int cacheClears = 0;
    std::vector<PrintSettings> prints;
    double band = 0;
    std::vector<Rect> holes;

    // WebView
    void setDelegate(WebViewDelegate* d) override { delegate = d; }
    void load(const std::string& url, double timeoutSeconds) override;
    std::string currentUrl() const override;
    void evaluateScript(const std::string& script) override;
    void callAsyncScript(const std::string& body, std::function<void(bool)> completion) override;
    void removeAllUserScripts() override;
    void addUserScript(const UserScript& script) override;
    void clearCaches(std::function<void()> completion) override;
    void print(const PrintSettings& settings) override;
    void setDragBand(double b) override { band = b; }
    void setDragHoles(std::vector<Rect> h) override { holes = std::move(h); }
    double dragBand() const override { return band; }
    std::vector<Rect> dragHoles() const override { return holes; }

private:
    FakeDesktop& desktop_;
};

class FakeWindow final : public Window {
public:
    explicit FakeWindow(FakeDesktop& desktop, WindowOptions options);

    WindowOptions options;
    std::string windowTitle;
    double minWidth = 0, minHeight = 0;
    WindowDelegate* delegate = nullptr;
    bool customTitleBar = false;
    WebView* content = nullptr;
    bool centered = false;
    std::string autosaveName;
    bool shown = false;
    bool fullScreen = false;
    bool visible = false;  // shown and not since hidden

    void setTitle(const std::string& title) override;
    std::string title() const override { return windowTitle; }
    void setMinSize(double w, double h) override;
    void setDelegate(WindowDelegate* d) override;
    void setCustomTitleBar(bool custom) override;
    void setContent(WebView& webView) override;
    bool restoreFrame(const std::string& name) override;
    void center() override;
    void setFrameAutosaveName(const std::string& name) override;
    void showAndMakeKey() override;
    bool isFullScreen() const override { return fullScreen; }
    bool isVisible() const override { return visible; }
    std::vector<std::optional<Rect>> windowButtonFrames() const override { return buttons; }
    void moveWindowButtons(const std::vector<Point>& origins) override;

    // Where the desktop first puts the band's buttons: 14-point buttons 20 points apart.
    std::vector<std::optional<Rect>> buttons{Rect{7, 5, 14, 14}, Rect{27, 5, 14, 14}, Rect{47, 5, 14, 14}};
    int buttonMoves = 0;

private:
    FakeDesktop& desktop_;
};

class FakeDesktop final : public Desktop {
public:
    // Every folder lives under root: "data" (application support), "WebBundle" (built-in
    // bundle), "config/defaults.json" (user defaults).
    explicit FakeDesktop(std::filesystem::path root);
    ~FakeDesktop() override;

    // ---- Driving
    void runUntilIdle();
    // Moves the clock, firing due timers in order and running the queues after each.
    void advance(double seconds);
    double elapsed() const { return elapsed_; }
    // Tasks posted to the main thread that have not run yet.
    std::size_t mainTasksWaiting() const { return mainQueue_.size(); }
    // Answers the oldest HTTP request (its completion runs at once, as on a network thread).
    // A request with a body sink gets the body in small pieces, as from a network.
    void answerHttp(const HttpResult& result);
    // Answers pending requests, and those their completions make, from server until none is
    // left; returns how many were answered.
    int answerAllHttp(const std::function<HttpResult(const HttpRequest&)>& server);
    // Answers the oldest folder panel / alert.
    void answerFolderPanel(std::optional<std::filesystem::path> folder);
    void answerAlert(int response);
    // Answers the oldest prompt: the text for OK, nothing for Cancel.
    void answerPrompt(std::optional<std::string> text);
    // Answers the oldest open panel / save panel; nothing is Cancel.
    void answerOpenPanel(std::optional<std::vector<std::filesystem::path>> files);
    void answerSavePanel(std::optional<std::filesystem::path> file);

    // ---- Set-up
    std::filesystem::path root;
    std::optional<std::string> hostBuild;
    // No free-space reserve: core tests must not depend on how full the test machine's disk is.
    UpdateSettings updates{"https://updates.test", "", InstallLimits{256ull << 20, 1ull << 30, 0, 3600}};
    bool usersBundleFolder = false;  // as with --bundle DIR
    bool dark = false;
    bool keyDown = false;
    double wallClockStart = 1700000000.25;
    std::map<std::string, bool> savedFrames;  // autosave names that have a saved frame
    JsonFileDefaults userDefaults;

    // ---- Records
    std::vector<std::string> log;  // the platform calls in order, e.g. "window.show"
    struct JournalLine {
        std::string message;
        std::map<std::string, std::string> fields;
    };
    std::vector<JournalLine> journal;
    FakeWebView* webView = nullptr;  // the last one created
    FakeWindow* window = nullptr;
    std::vector<Menu> menus;
    MenuTarget* menuTarget = nullptr;
    int menuBuilds = 0;
    std::vector<Notification> notifications;
    std::vector<std::string> openedUrls;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::string> iconsSet;
    std::vector<bool> terminateReplies;
    bool activated = false;
    struct PendingHttp {
        HttpRequest request;
        std::function<void(HttpResult)> completion;
    };
    std::deque<PendingHttp> pendingHttp;
    std::vector<HttpRequest> httpRequests;
    std::deque<std::pair<FolderPanelOptions, std::function<void(std::optional<fs::path>)>>>
        folderPanels;
    std::deque<PendingPanel<AlertOptions, int>> alerts;
    std::deque<PendingPanel<PromptOptions, std::optional<std::string>>> prompts;
    std::vector<PanelId> closedPanels;  // closed by the core, in order
    std::deque<std::pair<OpenPanelOptions, std::function<void(std::optional<std::vector<fs::path>>)>>>
        openPanels;
    std::deque<std::pair<SavePanelOptions, std::function<void(std::optional<fs::path>)>>> savePanels;
    std::function<void()> appearanceObserver;
    // Timers still pending: delay as asked, repeating or not.
    struct TimerInfo {
        double due;
        double interval;  // 0: one-shot
        std::function<void()> fn;
    };
    std::map<TimerId, TimerInfo> timers;
    std::vector<std::string> queueLabels;

    // Desktop
    int run(ApplicationDelegate& delegate) override;
    void replyToApplicationShouldTerminate(bool terminate) override;
    void post(std::function<void()> fn) override;
    TimerId postAfter(double seconds, std::function<void()> fn) override;
    TimerId repeatEvery(double seconds, std::function<void()> fn) override;
    void cancelTimer(TimerId id) override;
    double now() const override { return wallClockStart + elapsed_; }
    std::unique_ptr<SerialQueue> makeSerialQueue(const std::string& label) override;
    fs::path applicationSupportFolder() const override { return root / "data"; }
    fs::path builtInBundleFolder() const override { return root / "WebBundle"; }
    std::optional<std::string> hostBuildString() const override { return hostBuild; }
    UpdateSettings updateSettings() const override { return updates; }
    bool builtInBundleIsUsersFolder() const override { return usersBundleFolder; }
    UserDefaults& defaults() override { return userDefaults; }
    void writeJournal(const std::string& message,
                      const std::vector<std::pair<std::string, std::string>>& fields) override;
    void httpRequest(const HttpRequest& request,
                     std::function<void(HttpResult)> completion) override;
    std::unique_ptr<WebView> createWebView(WebViewConfiguration configuration) override;
    std::unique_ptr<Window> createWindow(const WindowOptions& options) override;
    void activate() override;
    void setMainMenu(std::vector<Menu> m, MenuTarget& target) override;
    bool currentEventIsKeyDown() const override { return keyDown; }
    void sendNotification(const Notification& notification) override;
    void openUrl(const std::string& url) override;
    void revealInFileManager(const fs::path& path) override;
    void chooseFolder(const FolderPanelOptions& options,
                      std::function<void(std::optional<fs::path>)> completion) override;
    PanelId runAlert(const AlertOptions& options, std::function<void(int)> completion) override;
    PanelId runPrompt(const PromptOptions& options,
                      std::function<void(std::optional<std::string>)> completion) override;
    // Cancels the panel as the platform does: its completion runs with 0 or nothing.
    void closePanel(PanelId id) override;
    void chooseFiles(const OpenPanelOptions& options,
                     std::function<void(std::optional<std::vector<fs::path>>)> completion) override;
    void chooseSaveLocation(const SavePanelOptions& options,
                            std::function<void(std::optional<fs::path>)> completion) override;
    bool isDarkAppearance() const override { return dark; }
    void observeAppearance(std::function<void()> changed) override;
    void setApplicationIcon(const std::string& variant) override;
    // Serves nobody; the handler is kept for tests to call as a web process would.
    std::unique_ptr<MediaFileService> serveMediaFiles(MediaFileHandler handler) override;
    MediaFileHandler mediaFileHandler;

    // Queues created by makeSerialQueue register here so runUntilIdle can drain them.
    struct QueueState {
        std::deque<std::function<void()>> tasks;
    };

private:
    bool runOne();

    double elapsed_ = 0;
    TimerId nextTimer_ = 1;
    PanelId nextPanel_ = 1;
    std::deque<std::function<void()>> mainQueue_;
    std::vector<std::weak_ptr<QueueState>> queues_;
};

}  // namespace quor::fake
