/*
 * Runs the delegate's launch against the fake desktop and reads back what the desktop recorded:
 * the ordered log, the web view's configuration and loads, the window, the timers and the icons.
 * Stored settings, saved frames, the appearance and installed builds are inputs, so a test sets
 * them before launch(). Queued work waits for runUntilIdle() and timers for advance(), which lets
 * a test look at the state before and after. Loops launch a new delegate on the same desktop, so
 * whatever one case stored or logged is still there for the next unless it is cleared.
 */
#include <algorithm>

#include "fixture.h"

namespace quor::testing {
namespace {

using Log = std::vector<std::string>;

class Launch : public CoreTest {};

// The whole log is compared, so an added, missing or moved step fails. Media files are served and
// the window is shown before the start page loads. restoreFrame comes before center because
// centring is only for a window without a saved frame.
TEST_F(Launch, RunsTheStepsInOrder) {
    launch();
    const Log expected{
        "run",
        "setMainMenu",
        "serveMediaFiles",
        "createWebView",
        "createWindow",
        "window.setTitle",
        "window.setMinSize",
        "window.setDelegate",
        "window.setCustomTitleBar",
        "window.setContent",
        "window.restoreFrame",
        "window.center",
        "window.setFrameAutosaveName",
        "window.show",
        "activate",
        "webView.load corvane://app/index.html",
        "observeAppearance",
        "setApplicationIcon",
    };
    EXPECT_EQ(desktop.log, expected);
}

// The scripts and handlers are read from the configuration the web view was created with. The host
// build "7" reaches the page as the number in "shell: 7".
TEST_F(Launch, ConfiguresTheWebViewBeforeItExists) {
    desktop.hostBuild = "7";
    launch();
    const auto& config = page().configuration;
    EXPECT_EQ(config.schemeHandlers.count("corvane"), 1u);
    EXPECT_TRUE(config.persistentWebsiteData);
    EXPECT_FALSE(config.fraudulentWebsiteWarning);
    const std::vector<UserScript> scripts{
        {"window.print = function () { window.webkit.messageHandlers.cvPrint.postMessage('print'); };", true, true},
        {"window.__cvChrome = { unified: true, fullscreen: false, shell: 7 };", true, true},
    };
    EXPECT_EQ(config.userScripts, scripts);
    ASSERT_EQ(config.messageHandlers.size(), 2u);
    EXPECT_EQ(config.messageHandlers[0].first, "cvPrint");
    EXPECT_EQ(config.messageHandlers[1].first, "cvShell");
    ASSERT_EQ(config.replyHandlers.size(), 1u);
    EXPECT_EQ(config.replyHandlers[0].first, "cvStore");
    ASSERT_EQ(page().loads.size(), 1u);
    EXPECT_EQ(page().loads[0], std::make_pair(std::string("corvane://app/index.html"), 60.0));
}

// Booleans and numbers count as truth values, so 0.0 turns the custom title bar off. Text does
// not: "yes" and "no" alike give the default, true, just as a missing setting does.
TEST_F(Launch, BuildsTheWindowFromStoredSettings) {
    struct Case {
        const char* name;
        std::optional<DefaultValue> titleBar;
        bool custom;
    } cases[] = {
        {"missing", std::nullopt, true},
        {"false", DefaultValue(false), false},
        {"true", DefaultValue(true), true},
        {"number 0", DefaultValue(0.0), false},
        {"number 1", DefaultValue(1.0), true},
        {"text yes", DefaultValue(std::string("yes")), true},
        {"text no", DefaultValue(std::string("no")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.titleBar) desktop.userDefaults.set("cvTitleBar", *c.titleBar);
        else desktop.userDefaults.remove("cvTitleBar");
        BundleUpdater::resetSharedForTesting();
        launch();
        EXPECT_EQ(delegate->quorTitleBar, c.custom);
        EXPECT_EQ(desktop.window->options.width, 1440);
        EXPECT_EQ(desktop.window->options.height, 900);
        EXPECT_EQ(desktop.window->customTitleBar, c.custom);
        EXPECT_EQ(desktop.window->minWidth, 1080);
        EXPECT_EQ(desktop.window->minHeight, 700);
        EXPECT_EQ(desktop.window->title(), "Quor \u2014 Plotloom");
        EXPECT_EQ(desktop.window->autosaveName, "CorvaneMain");
        EXPECT_TRUE(desktop.window->shown);
        // Index 1 is the __cvChrome script, which must tell the page the same choice the window
        // was built with.
        EXPECT_NE(page().userScripts[1].source.find(c.custom ? "unified: true" : "unified: false"),
                  std::string::npos);
    }
}

TEST_F(Launch, RestoresASavedFrameInsteadOfCentring) {
    desktop.savedFrames["CorvaneMain"] = true;
    launch();
    EXPECT_FALSE(desktop.window->centered);
    EXPECT_EQ(std::count(desktop.log.begin(), desktop.log.end(), "window.center"), 0);
}

// With nothing stored the icon follows the appearance, cream in light and black in dark, and a
// stored "black" or "cream" overrides it. "white" shows cream even in dark, while dockIconChoice
// keeps the stored text as it is.
TEST_F(Launch, DockIconFollowsTheStoredChoiceAndTheAppearance) {
    struct Case {
        std::optional<std::string> stored;
        bool dark;
        const char* shown;
    } cases[] = {
        {std::nullopt, false, "cream"}, {std::nullopt, true, "black"}, {"black", false, "black"},
        {"cream", true, "cream"},       {"white", true, "cream"},
    };
    for (const auto& c : cases) {
        if (c.stored) desktop.userDefaults.set("cvDockIcon", *c.stored);
        else desktop.userDefaults.remove("cvDockIcon");
        desktop.dark = c.dark;
        // The list grows with each launch; clearing it leaves just this case's icon to compare.
        desktop.iconsSet.clear();
        launch();
        EXPECT_EQ(delegate->dockIconChoice, c.stored.value_or("auto"));
        EXPECT_EQ(desktop.iconsSet, std::vector<std::string>{c.shown});
    }
}

TEST_F(Launch, AppearanceChangesReapplyTheIconOnTheMainQueue) {
    launch();
    ASSERT_TRUE(desktop.appearanceObserver);
    desktop.dark = true;
    desktop.appearanceObserver();
    EXPECT_EQ(desktop.iconsSet.size(), 1u);  // not yet: the work is queued
    desktop.runUntilIdle();
    EXPECT_EQ(desktop.iconsSet, (std::vector<std::string>{"cream", "black"}));
    desktop.appearanceObserver();
    desktop.runUntilIdle();
    EXPECT_EQ(desktop.iconsSet.size(), 2u);  // unchanged outcome: nothing set again
}

// One check is due after 8 seconds and, with interval 0, does not repeat; the other comes every
// 21600 seconds, which is six hours. Three intervals later the single check is gone and one timer
// is left.
TEST_F(Launch, SchedulesQuietUpdateChecks) {
    launch();
    std::vector<std::pair<double, double>> scheduled;  // (due, interval)
    for (auto& [id, t] : desktop.timers) scheduled.emplace_back(t.due, t.interval);
    // Sorting by due time keeps the comparison independent of the order in which the timers were
    // made.
    std::sort(scheduled.begin(), scheduled.end());
    EXPECT_EQ(scheduled, (std::vector<std::pair<double, double>>{{8.0, 0}, {21600.0, 21600.0}}));
    desktop.advance(3 * 21600.0);
    EXPECT_EQ(desktop.timers.size(), 1u);  // the repeating check keeps going
}

TEST_F(Launch, ClearingCachesReloadsTheStartPage) {
    launch();
    delegate->clearWebCaches();
    EXPECT_EQ(page().cacheClears, 1);
    EXPECT_EQ(page().loads.size(), 1u);  // the reload waits for the removal to finish
    desktop.runUntilIdle();
    ASSERT_EQ(page().loads.size(), 2u);
    EXPECT_EQ(page().loads[1].first, "corvane://app/index.html");
    EXPECT_EQ(page().loads[1].second, 60);
}

// The request comes after 60 is installed and still gets 58. Serving the newer files at once could
// mix two builds in one running page.
TEST_F(Launch, TheActiveBundleIsFixedBeforeTheFirstRequest) {
    installBuild(58);
    launch();
    installBuild(60);  // arrives later: not used until adopted
    EXPECT_EQ(page().request("corvane://app/").body, "<h1>build 58</h1>");
}

}  // namespace
}  // namespace quor::testing
