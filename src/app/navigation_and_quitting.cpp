// Which navigations stay in the window, files opened from the desktop, and quitting after the
// page has had its chance to save.
#include <algorithm>

#include "app/app_delegate.h"
#include "app/page_panels.h"
#include "common/file_read.h"
#include "common/utf8.h"
#include "store/fetch_target.h"
#include "store/store_bridge.h"

namespace quor {
namespace {

constexpr double kFlushDeadlineSeconds = 3.0;
constexpr const char* kVellPing = "window.__cvVellPing && window.__cvVellPing();";
constexpr const char* kFlushScript =
    "if (window.__cvFlush) { return await window.__cvFlush(); } return true;";

std::string lowerScheme(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return {};
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

}  // namespace

NavigationPolicy AppDelegate::decidePolicyForNavigation(const NavigationAction& action) {
    const std::string scheme = lowerScheme(action.url);
    const bool webLink = scheme == "http" || scheme == "https" || scheme == "mailto";
    // The page may download from the web only what it could fetch: over https, from the
    // fetch proxy's hosts. Any other web link marked as a download opens like any web link.
    if (action.shouldDownload && (!webLink || isAllowedFetchTarget(action.url, storeBridge->allowedHosts())))
        return NavigationPolicy::Download;
    if (action.url.empty() || scheme.empty()) return NavigationPolicy::Allow;
    // Web links never load inside the application window.
    if (webLink) {
        desktop_.openUrl(action.url);
        return NavigationPolicy::Cancel;
    }
    return NavigationPolicy::Allow;
}

NavigationPolicy AppDelegate::decidePolicyForResponse(bool canShowMimeType) {
    return canShowMimeType ? NavigationPolicy::Allow : NavigationPolicy::Download;
}

void AppDelegate::requestedNewWindow(const std::string& url) {
    if (!url.empty()) desktop_.openUrl(url);
}

void AppDelegate::navigationFinished() {
    if (webView) webView->evaluateScript(kVellPing);
}

void AppDelegate::runJavaScriptAlert(const std::string& message, std::function<void()> done) {
    pagePanels->alert(message, std::move(done));
}

void AppDelegate::runJavaScriptConfirm(const std::string& message, std::function<void(bool)> done) {
    pagePanels->confirm(message, std::move(done));
}

void AppDelegate::runJavaScriptPrompt(const std::string& message, const std::string& defaultText,
                                      std::function<void(std::optional<std::string>)> done) {
    pagePanels->prompt(message, defaultText, std::move(done));
}

void AppDelegate::runOpenPanel(bool allowsMultipleSelection,
                               std::function<void(std::optional<std::vector<std::string>>)> done) {
    pagePanels->openFiles(allowsMultipleSelection, std::move(done));
}

void AppDelegate::decideDownloadDestination(const std::string& suggestedFilename,
                                            std::function<void(std::optional<std::string>)> done) {
    pagePanels->downloadDestination(suggestedFilename, std::move(done));
}

void AppDelegate::openFiles(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        auto text = readWholeFile(path);
        if (!text || !isValidUtf8(*text)) continue;
        // A name that is not UTF-8 keeps its bytes, escaped, rather than becoming U+FFFD.
        storeBridge->parkOpenedFile(escapedTextFromBytes(std::filesystem::path(path).filename().native()),
                                    std::move(*text));
    }
    if (webView) webView->evaluateScript(kVellPing);
}

TerminateReply AppDelegate::applicationShouldTerminate() {
    if (!webView) return TerminateReply::Now;
    terminateReplied = false;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    desktop_.postAfter(kFlushDeadlineSeconds, [weak] {
        if (auto self = weak.lock()) self->finishTermination();
    });
    // A page waiting in alert, confirm or prompt runs no script, its flush included, until the
    // dialog is answered; so the dialogs are answered first, and any the page opens from now on
    // at once, all within the same limit.
    pagePanels->answerForQuit();
    webView->callAsyncScript(kFlushScript, [weak](bool) {
        if (auto self = weak.lock()) self->finishTermination();
    });
    return TerminateReply::Later;
}

// Whichever comes first, the page's flush or the deadline, answers; the other finds the
// question answered. The answer is always to quit.
void AppDelegate::finishTermination() {
    if (terminateReplied) return;
    terminateReplied = true;
    desktop_.replyToApplicationShouldTerminate(true);
}

}  // namespace quor
