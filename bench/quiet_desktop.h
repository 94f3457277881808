// A desktop for benchmarks that drive the core without a window: every seam the measured
// workloads never reach does nothing. A benchmark's own desktop derives from it and supplies
// its queues, its main thread, its folders and its settings.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.h"

namespace quor {

// Answers each call at once with a fixed value, an empty one or nothing, and keeps no state, so
// the order of calls does not matter here. Callbacks handed in are dropped without being called:
// code that waits for a timer, a transfer or a panel waits forever unless the derived desktop
// overrides that call. SteppedDesktop does so for httpRequest and chooseFolder, queueing the work
// until its pump runs it.
class QuietDesktop : public Desktop {
public:
    int run(ApplicationDelegate&) override { return 0; }
    void replyToApplicationShouldTerminate(bool) override {}
    // The task is discarded, so a timeout built on it never fires. Both timer calls return the
    // same id, 0, and cancelTimer ignores it.
    TimerId postAfter(double, std::function<void()>) override { return 0; }
    TimerId repeatEvery(double, std::function<void()>) override { return 0; }
    void cancelTimer(TimerId) override {}
    std::optional<std::string> hostBuildString() const override { return std::nullopt; }
    UpdateSettings updateSettings() const override { return {}; }
    bool builtInBundleIsUsersFolder() const override { return false; }
    void writeJournal(const std::string&, const std::vector<std::pair<std::string, std::string>>&) override {}
    void httpRequest(const HttpRequest&, std::function<void(HttpResult)>) override {}
    // A null pointer, as from createWindow and serveMediaFiles: a workload that reaches one of
    // these must test the result before using it.
    std::unique_ptr<WebView> createWebView(WebViewConfiguration) override { return nullptr; }
    std::unique_ptr<Window> createWindow(const WindowOptions&) override { return nullptr; }
    void activate() override {}
    void setMainMenu(std::vector<Menu>, MenuTarget&) override {}
    bool currentEventIsKeyDown() const override { return false; }
    void sendNotification(const Notification&) override {}
    void openUrl(const std::string&) override {}
    void revealInFileManager(const fs::path&) override {}
    void chooseFolder(const FolderPanelOptions&, std::function<void(std::optional<fs::path>)>) override {}
    PanelId runAlert(const AlertOptions&, std::function<void(int)>) override { return 0; }
    PanelId runPrompt(const PromptOptions&, std::function<void(std::optional<std::string>)>) override { return 0; }
    void closePanel(PanelId) override {}
    void chooseFiles(const OpenPanelOptions&, std::function<void(std::optional<std::vector<fs::path>>)>) override {}
    void chooseSaveLocation(const SavePanelOptions&, std::function<void(std::optional<fs::path>)>) override {}
    bool isDarkAppearance() const override { return false; }
    // Dropping the observer loses nothing, since isDarkAppearance is constantly false here.
    void observeAppearance(std::function<void()>) override {}
    void setApplicationIcon(const std::string&) override {}
    std::unique_ptr<MediaFileService> serveMediaFiles(MediaFileHandler) override { return nullptr; }
};

}  // namespace quor
