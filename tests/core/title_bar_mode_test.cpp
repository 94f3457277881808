/*
 * Checks the switch between the program's own title bar and the standard one. One toggle changes
 * the window, stores the choice in the user defaults, tells the loaded page by script, and
 * replaces the script that later page loads start with. Full screen blocks the toggle but is
 * itself reported to the page. The drag band belongs to the custom bar and is cleared on leaving
 * it.
 */
#include "fixture.h"

namespace quor::testing {
namespace {

class TitleBarMode : public CoreTest {
protected:
    // The build is set before launch, because it ends up as "shell: 7" in the start script.
    void SetUp() override {
        desktop.hostBuild = "7";
        launch();
    }
    void toggle() { toggleTitleBar(); }
    // Asks the delegate as the menu would, so the tests see the check mark the user sees; nullopt
    // would mean that no state was given.
    std::optional<bool> checkMark() {
        MenuItem item;
        item.action = "toggleTitleBar:";
        item.representedObject = "titlebar";
        return delegate->validateMenuItem(item).stateOn;
    }
    std::string lastScript() { return page().scripts.empty() ? "" : page().scripts.back(); }
};

TEST_F(TitleBarMode, ToggleSwitchesTheWindowStoresTheChoiceAndTellsThePage) {
    EXPECT_EQ(checkMark(), true);
    toggle();
    EXPECT_FALSE(desktop.window->customTitleBar);
    EXPECT_EQ(desktop.userDefaults.get("cvTitleBar"), DefaultValue(false));
    EXPECT_EQ(checkMark(), false);
    EXPECT_EQ(lastScript(), "window.__cvSetChrome && window.__cvSetChrome({ unified: false, fullscreen: false });");
    // The live page is told by a call, but a reload would forget that, so the start script must
    // carry the new mode as well.
    EXPECT_EQ(page().userScripts[1].source, "window.__cvChrome = { unified: false, fullscreen: false, shell: 7 };");

    // Five more toggles make six in all, an even number, so the custom bar is back. Repeating them
    // also shows that start scripts are replaced and do not pile up.
    for (int i = 0; i < 5; ++i) toggle();
    EXPECT_TRUE(desktop.window->customTitleBar);
    EXPECT_EQ(desktop.userDefaults.get("cvTitleBar"), DefaultValue(true));
    EXPECT_EQ(lastScript(), "window.__cvSetChrome && window.__cvSetChrome({ unified: true, fullscreen: false });");
    // The print shim and the chrome object, exactly once each, in that order.
    ASSERT_EQ(page().userScripts.size(), 2u);
    EXPECT_EQ(page().userScripts[0].source, delegate->printShim);
    EXPECT_EQ(page().userScripts[1].source, "window.__cvChrome = { unified: true, fullscreen: false, shell: 7 };");
    for (const auto& script : page().userScripts) {
        EXPECT_TRUE(script.atDocumentStart);
        EXPECT_TRUE(script.mainFrameOnly);
    }
}

TEST_F(TitleBarMode, NothingChangesInFullScreen) {
    desktop.window->fullScreen = true;
    const auto scripts = page().scripts.size();
    toggle();
    EXPECT_TRUE(delegate->quorTitleBar);
    EXPECT_TRUE(desktop.window->customTitleBar);
    // No value is stored at all, so the refused toggle cannot take effect at the next launch.
    EXPECT_FALSE(desktop.userDefaults.get("cvTitleBar"));
    EXPECT_EQ(page().scripts.size(), scripts);
}

TEST_F(TitleBarMode, TheStandardModeStopsTheBandDraggingUntilThePageSendsItAgain) {
    page().post("cvShell", {{"type", "titlebar"}, {"band", 72}, {"holes", Json::array()}});
    ASSERT_EQ(page().band, 72);
    toggle();
    EXPECT_EQ(page().band, 0);
    EXPECT_TRUE(page().holes.empty());
    toggle();
    // Going back to the custom bar does not revive the old band of 72, as the page may have a new
    // layout by then.
    EXPECT_EQ(page().band, 0);
    page().post("cvShell", {{"type", "titlebar"}, {"band", 72}, {"holes", Json::array()}});
    EXPECT_EQ(page().band, 72);
}

TEST_F(TitleBarMode, FullScreenChangesReachThePage) {
    desktop.window->delegate->windowWillEnterFullScreen();
    EXPECT_EQ(lastScript(), "window.__cvSetChrome && window.__cvSetChrome({ unified: true, fullscreen: true });");
    desktop.window->delegate->windowDidExitFullScreen();
    EXPECT_EQ(lastScript(), "window.__cvSetChrome && window.__cvSetChrome({ unified: true, fullscreen: false });");
}

}  // namespace
}  // namespace quor::testing
