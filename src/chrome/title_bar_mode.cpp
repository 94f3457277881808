// The two title-bar modes: the page's own band with the window buttons in it, or the
// desktop's header bar. Switching keeps the page told, and full screen is left alone.
#include "app/app_delegate.h"
#include "bundle/bundle_updater.h"
#include "chrome/chrome_script.h"

namespace quor {

void AppDelegate::toggleTitleBar() {
    if (window && window->isFullScreen()) return;
    quorTitleBar = !quorTitleBar;
    desktop_.defaults().set("cvTitleBar", quorTitleBar);
    // The menu item's check mark follows quorTitleBar when the bar validates its items.
    applyTitleBarMode();
    if (webView) {
        // The page keeps what it has; the new chrome object applies from its next load.
        replaceUserScripts();
    }
    pushChromeState();
}

void AppDelegate::applyTitleBarMode() {
    if (!window || window->isFullScreen()) return;
    window->setCustomTitleBar(quorTitleBar);
    // With the desktop's title bar the page's band must stop dragging the window; it drags
    // again only once the page sends its band anew.
    if (!quorTitleBar && webView) {
        webView->setDragBand(0);
        webView->setDragHoles({});
    }
    layoutWindowButtonsNowAndLater();
}

void AppDelegate::pushChromeState(std::optional<bool> fullScreen) {
    if (!webView) return;
    const bool full = fullScreen.value_or(window && window->isFullScreen());
    webView->evaluateScript(pushChromeStateScript(quorTitleBar, full));
}

void AppDelegate::windowWillEnterFullScreen() { pushChromeState(true); }

void AppDelegate::windowDidExitFullScreen() {
    layoutWindowButtonsNowAndLater();
    pushChromeState(false);
}

// Now, and once more after the window has laid out its changed title bar.
void AppDelegate::layoutWindowButtonsNowAndLater() {
    layoutWindowButtons();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    desktop_.post([weak] {
        if (auto self = weak.lock()) self->layoutWindowButtons();
    });
}

void AppDelegate::windowDidBecomeKey() { layoutWindowButtons(); }
void AppDelegate::windowDidResignKey() { layoutWindowButtons(); }
void AppDelegate::windowDidResize() { layoutWindowButtons(); }

}  // namespace quor
