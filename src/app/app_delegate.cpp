#include "app/app_delegate.h"

#include "app/page_panels.h"
#include "bundle/bundle_updater.h"
#include "bundle/scheme_handler.h"
#include "bundle/update_prompts.h"
#include "chrome/chrome_script.h"
#include "media/media_file_server.h"
#include "store/store_bridge.h"

namespace quor {
namespace {

// A Boolean, or a number where 0 is false; anything else (text, data, a date) counts as
// missing.
bool titleBarDefault(const std::optional<DefaultValue>& stored) {
    if (!stored) return true;
    if (auto b = std::get_if<bool>(&*stored)) return *b;
    if (auto n = std::get_if<double>(&*stored)) return *n != 0;
    return true;
}

std::string dockIconDefault(const std::optional<DefaultValue>& stored) {
    if (stored)
        if (auto s = std::get_if<std::string>(&*stored)) return *s;
    return "auto";
}

}  // namespace

AppDelegate::AppDelegate(Desktop& desktop)
    : storeBridge(std::make_shared<StoreBridge>(desktop)),
      pagePanels(std::make_unique<PagePanels>(desktop)),
      desktop_(desktop) {
    quorTitleBar = titleBarDefault(desktop_.defaults().get("cvTitleBar"));
    dockIconChoice = dockIconDefault(desktop_.defaults().get("cvDockIcon"));
}

AppDelegate::~AppDelegate() {
    if (updateTimer) desktop_.cancelTimer(updateTimer);
    // Every quit path ends here: the store finishes its queue and checkpoints its journal.
    if (storeBridge) storeBridge->close();
}

WebViewConfiguration AppDelegate::makeWebViewConfiguration() {
    WebViewConfiguration configuration;
    auto schemeHandler = std::make_shared<BundleSchemeHandler>(desktop_);
    configuration.schemeHandlers[kAppScheme] = [schemeHandler](const std::string& url) {
        return schemeHandler->answer(url);
    };
    configuration.persistentWebsiteData = true;
    configuration.fraudulentWebsiteWarning = false;
    configuration.userScripts = pageUserScripts();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto toShellChannel = [weak](const ScriptMessage& message) {
        if (auto self = weak.lock()) self->didReceiveScriptMessage(message);
    };
    configuration.messageHandlers.emplace_back("cvPrint", toShellChannel);
    configuration.messageHandlers.emplace_back("cvShell", toShellChannel);
    std::weak_ptr<StoreBridge> bridge = storeBridge;
    configuration.replyHandlers.emplace_back(
        "cvStore", [bridge](const ScriptMessage& message, ReplyFunction reply) {
            if (auto self = bridge.lock())
                self->didReceiveScriptMessage(message, std::move(reply));
        });
    return configuration;
}

std::vector<UserScript> AppDelegate::pageUserScripts() {
    std::vector<UserScript> scripts{{printShim, true, true}};
    // Building the chrome script creates the shared updater: the active bundle is fixed here,
    // before the web view exists and before the first page request.
    scripts.push_back({chromeUserScript(quorTitleBar, false, BundleUpdater::shared(desktop_)->shellBuild()), true, true});
    return scripts;
}

void AppDelegate::replaceUserScripts() {
    if (!webView) return;
    webView->removeAllUserScripts();
    for (const auto& script : pageUserScripts()) webView->addUserScript(script);
}

void AppDelegate::applicationDidFinishLaunching() {
    makeUpdatePrompts();
    buildMainMenu();
    // Before the web view, whose sandbox shows its web processes the way to the files.
    mediaFiles = std::make_unique<MediaFileServer>(desktop_);

    webView = desktop_.createWebView(makeWebViewConfiguration());
    webView->setDelegate(this);

    window = desktop_.createWindow(WindowOptions{1440, 900, quorTitleBar});
    window->setTitle(kWindowTitle);
    window->setMinSize(1080, 700);
    window->setDelegate(this);
    // Either mode is set outright: the standard one is the GTK header bar, which a window that
    // was never told would not show where the window manager draws no title bars.
    window->setCustomTitleBar(quorTitleBar);
    window->setContent(*webView);
    if (!window->restoreFrame(kFrameAutosaveName)) window->center();
    window->setFrameAutosaveName(kFrameAutosaveName);
    window->showAndMakeKey();
    layoutWindowButtons();
    desktop_.activate();

    webView->load(kStartPage, kStartPageTimeoutSeconds);
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    BundleUpdater::shared(desktop_)->armWatchdog([weak] {
        if (auto self = weak.lock()) self->clearWebCaches();
    });
    scheduleUpdateChecks();

    desktop_.observeAppearance([weak, &desktop = desktop_] {
        desktop.post([weak] {
            if (auto self = weak.lock()) self->updateDockIcon();
        });
        desktop.post([weak] {
            if (auto self = weak.lock()) self->layoutWindowButtons();
        });
    });
    appearanceWatch = true;
    updateDockIcon();
}

void AppDelegate::clearWebCaches() {
    if (!webView) return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    webView->clearCaches([weak] {
        if (auto self = weak.lock()) self->reloadStartPage();
    });
}

void AppDelegate::reloadStartPage() {
    if (!webView) return;
    webView->load(kStartPage, kStartPageTimeoutSeconds);
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    BundleUpdater::shared(desktop_)->armWatchdog([weak] {
        if (auto self = weak.lock()) self->clearWebCaches();
    });
}

void AppDelegate::scheduleUpdateChecks() {
    // With the user's own bundle folder nothing is ever installed, so nothing is checked.
    if (!BundleUpdater::shared(desktop_)->updatesEnabled()) return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    auto check = [weak] {
        if (auto self = weak.lock()) self->quietUpdateCheck();
    };
    desktop_.postAfter(kFirstUpdateCheckSeconds, check);
    updateTimer = desktop_.repeatEvery(kUpdateCheckIntervalSeconds, check);
}

void AppDelegate::makeUpdatePrompts() {
    // The prompts live no longer than this delegate, which owns them.
    UpdatePrompts::Host host;
    host.labels = [this]() -> const Labels& { return labels; };
    host.webView = [this] { return webView.get(); };
    host.window = [this] { return window.get(); };
    host.clearWebCaches = [this] { clearWebCaches(); };
    updatePrompts = std::make_shared<UpdatePrompts>(desktop_, std::move(host));
}

void AppDelegate::quietUpdateCheck() {
    if (updatePrompts) updatePrompts->quietUpdateCheck();
}

}  // namespace quor
