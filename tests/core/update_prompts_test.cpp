/*
 * Checks how the outcome of an update check turns into an alert, a call into the page or nothing,
 * and what each alert button then does. Most tests hand an outcome straight to the prompts, while
 * the last ones go through the timers and the menu with a published build. The fake desktop
 * records alerts, opened addresses and stored defaults, and the fake page records scripts and
 * loads. Alerts and outcomes travel over the main queue, so a test has to run it until idle before
 * looking.
 */
#include "bundle/update_prompts.h"
#include "update_fixture.h"

namespace quor::testing {
namespace {

// Starts each test with the app launched on build 57 and its start confirmed.
class UpdatePromptsTest : public UpdateTest {
protected:
    // The order matters: the host build and the bundle must be in place before launch, which picks
    // the active build. The alerts below quote both, as "Build 57 · shell 12".
    void SetUp() override {
        desktop.hostBuild = "12";
        installBuild(57);
        launch();
        page().post("cvShell", {{"type", "state"}});  // 57 confirmed its start
        desktop.runUntilIdle();
    }
    // Reached through the delegate each time, so it must not be used once a test has reset the
    // delegate.
    UpdatePrompts& prompts() { return *delegate->updatePrompts; }
    // Runs the queue afterwards, so an alert or page call caused by the outcome is already
    // recorded on return.
    void present(const Outcome& outcome, bool manual) {
        prompts().presentUpdateOutcome(outcome, manual);
        desktop.runUntilIdle();
    }
    // A newer host on offer. Passing std::nullopt as the address gives one that cannot be
    // downloaded, which the prompts treat as nothing new.
    static BundleUpdater::Latest newHost(std::string version = "3.1", std::optional<std::string> url =
                                                                         "https://plotloom.app/download") {
        return {60, std::move(version), std::move(url), 99, "m.json"};
    }
    // Looks at the oldest unanswered alert and needs one to exist. A test that presents twice must
    // answer or clear the first, or it will read the old texts.
    const AlertOptions& alert() { return desktop.alerts.front().first; }
    // Labels arrive in the page's state message, the same message that confirms a start.
    void setLabels(const Json& labels) {
        page().post("cvShell", {{"type", "state"}, {"labels", labels}});
        desktop.runUntilIdle();
    }
};

// A manual check always gets an alert, even for a failure or busy. A quiet one shows an alert only
// for a host that can be downloaded, calls the page hook for a ready bundle and otherwise stays
// silent. A new host without an address reads as up to date, and an empty version is shown as 1.0.
TEST_F(UpdatePromptsTest, EachOutcomeShowsItsAlertOrNothing) {
    struct Case {
        const char* name;
        Outcome outcome;
        bool manual;
        std::optional<AlertOptions> alert;  // none: no alert at all
        std::vector<std::string> scripts;   // page hooks called
    } cases[] = {
        {"up to date, manual", Outcome::upToDate(57), true,
         AlertOptions{"You have the latest version.", "Build 57 \u00B7 shell 12", {"OK"}}, {}},
        {"up to date, quiet", Outcome::upToDate(57), false, std::nullopt, {}},
        {"ready, manual", Outcome::ready(58), true,
         AlertOptions{"An update is ready.", "Build 58 runs the next time Quor opens. Restart now?",
                      {"Restart Quor", "Later"}},
         {}},
        {"ready, quiet", Outcome::ready(58), false, std::nullopt,
         {"window.__cvUpdateReady && window.__cvUpdateReady(58);"}},
        {"new host, manual", Outcome::needsShell(newHost()), true,
         AlertOptions{"A new version of Quor is available.", "Version 3.1 (build 60) is ready to download.",
                      {"Download", "Later"}},
         {}},
        {"new host without a version", Outcome::needsShell(newHost("")), true,
         AlertOptions{"A new version of Quor is available.", "Version 1.0 (build 60) is ready to download.",
                      {"Download", "Later"}},
         {}},
        {"new host, quiet", Outcome::needsShell(newHost()), false,
         AlertOptions{"A new version of Quor is available.", "Version 3.1 (build 60) is ready to download.",
                      {"Download", "Later"}},
         {}},
        {"newer bundle without a download, manual", Outcome::needsShell(newHost("3.1", std::nullopt)), true,
         AlertOptions{"You have the latest version.", "Build 57 \u00B7 shell 12", {"OK"}}, {}},
        {"newer bundle without a download, quiet", Outcome::needsShell(newHost("3.1", std::nullopt)), false,
         std::nullopt, {}},
        {"failed, manual", Outcome::failed("download"), true,
         AlertOptions{"Could not check for updates right now.", "", {"OK"}}, {}},
        {"failed, quiet", Outcome::failed("download"), false, std::nullopt, {}},
        {"busy, manual", Outcome::busy(), true,
         AlertOptions{"An update is downloading. Check again in a minute.", "", {"OK"}}, {}},
        {"busy, quiet", Outcome::busy(), false, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing answers the alerts in this loop, so each case must drop the one before it.
        desktop.alerts.clear();
        page().scripts.clear();
        present(c.outcome, c.manual);
        if (c.alert) {
            ASSERT_EQ(desktop.alerts.size(), 1u);
            EXPECT_EQ(alert().messageText, c.alert->messageText);
            EXPECT_EQ(alert().informativeText, c.alert->informativeText);
            EXPECT_EQ(alert().buttons, c.alert->buttons);
            EXPECT_TRUE(alert().modalForWindow);
        } else {
            EXPECT_TRUE(desktop.alerts.empty());
        }
        // Only the update hook counts here; other scripts the page may have been sent are ignored.
        std::vector<std::string> hooks;
        for (auto& s : page().scripts)
            if (s.find("__cvUpdateReady") != std::string::npos) hooks.push_back(s);
        EXPECT_EQ(hooks, c.scripts);
    }
}

// An empty label falls back to the English text just as a missing one does, so the page cannot
// blank out an alert.
TEST_F(UpdatePromptsTest, TextsComeFromThePageWithPlaceholdersFilled) {
    setLabels({{"upd_title", "Nouvelle version"},
               {"upd_body", ""},  // empty: the English default
               {"upd_download", "Télécharger"},
               {"upd_later", "Plus tard"},
               {"upd_ready_body", "{b}/{b} prête"}});
    present(Outcome::needsShell(newHost()), true);
    EXPECT_EQ(alert().messageText, "Nouvelle version");
    EXPECT_EQ(alert().informativeText, "Version 3.1 (build 60) is ready to download.");
    EXPECT_EQ(alert().buttons, (std::vector<std::string>{"Télécharger", "Plus tard"}));
    desktop.alerts.clear();
    present(Outcome::ready(58), true);
    // Every {b} is replaced, not just the first: "{b}/{b} prête" with build 58 becomes "58/58
    // prête". The restart button has no label here and stays English.
    EXPECT_EQ(alert().informativeText, "58/58 prête");
    EXPECT_EQ(alert().buttons, (std::vector<std::string>{"Restart Quor", "Plus tard"}));
}

TEST_F(UpdatePromptsTest, DownloadOpensTheAddressAndLaterSnoozesQuietOffersForADay) {
    present(Outcome::needsShell(newHost()), true);
    // Choosing the download opens the address and stores no snooze date.
    desktop.answerAlert(kAlertFirstButton);
    EXPECT_EQ(desktop.openedUrls, (std::vector<std::string>{"https://plotloom.app/download"}));
    EXPECT_FALSE(desktop.userDefaults.get(kUpdateSnoozeKey));

    present(Outcome::needsShell(newHost()), true);
    desktop.answerAlert(kAlertFirstButton + 1);
    // The second button stores a date 86400 seconds ahead, one day, and opens nothing.
    EXPECT_EQ(desktop.userDefaults.get(kUpdateSnoozeKey), DefaultValue(DefaultDate{desktop.now() + 86400}));
    EXPECT_EQ(desktop.openedUrls.size(), 1u);

    // A manual check still offers it; a quiet one keeps quiet until the date has passed.
    present(Outcome::needsShell(newHost()), true);
    EXPECT_EQ(desktop.alerts.size(), 1u);
    // Code 0 belongs to neither button, and the prompts have to take it as a refusal rather than a
    // download.
    desktop.answerAlert(0);  // closing the alert is "Later" too
    // The snooze holds only while the stored date is still ahead: three hours ahead is silent,
    // while exactly now already shows the alert. A value of another type is ignored, so a damaged
    // setting cannot silence offers for good.
    struct Case {
        DefaultValue stored;
        bool alert;
    } cases[] = {
        {DefaultDate{desktop.now() + 3 * 3600}, false},
        {DefaultDate{desktop.now() - 1}, true},
        {DefaultDate{desktop.now()}, true},
        {std::string("tomorrow"), true},
        {desktop.now() + 3600, true},  // a number, not a date
    };
    for (const auto& c : cases) {
        desktop.alerts.clear();
        desktop.userDefaults.set(kUpdateSnoozeKey, c.stored);
        // Quiet, because a manual check ignores the snooze and could not tell these cases apart.
        present(Outcome::needsShell(newHost()), false);
        EXPECT_EQ(desktop.alerts.size(), c.alert ? 1u : 0u);
    }
}

// The OK button sends the same code as Download and Restart do, so the action has to depend on the
// outcome shown and not on the code alone.
TEST_F(UpdatePromptsTest, SingleButtonAlertsChangeNothing) {
    present(Outcome::upToDate(57), true);
    desktop.answerAlert(kAlertFirstButton);
    EXPECT_TRUE(desktop.openedUrls.empty());
    EXPECT_FALSE(desktop.userDefaults.get(kUpdateSnoozeKey));
}

TEST_F(UpdatePromptsTest, AlertsStandAloneWhenTheWindowIsNotOnScreen) {
    // Must be set before presenting, since the alert is tied to the window or left free when it is
    // shown.
    desktop.window->visible = false;
    present(Outcome::upToDate(57), true);
    EXPECT_FALSE(alert().modalForWindow);
}

// The page gets a chance to save before its bundle is replaced. After that the updater switches to
// the newest ready build, the cache is cleared and the page is loaded again.
TEST_F(UpdatePromptsTest, RestartFlushesThePageThenSwitchesAndReloads) {
    installBuild(58);
    present(Outcome::ready(58), true);
    desktop.answerAlert(kAlertFirstButton);
    ASSERT_EQ(page().asyncScripts.size(), 1u);
    // A page that does not define the flush hook answers true at once, so the restart does not
    // depend on it.
    EXPECT_EQ(page().asyncScripts[0], "if (window.__cvFlush) { return await window.__cvFlush(); } return true;");
    EXPECT_EQ(updater()->activeBuild(), 57);  // nothing switches before the page has saved
    page().settleAsyncScript(false);           // even a failed flush lets the switch happen
    desktop.runUntilIdle();
    EXPECT_EQ(updater()->activeBuild(), 58);
    // Builds share the same addresses, so without clearing the cache the page could go on showing
    // files of build 57.
    EXPECT_EQ(page().cacheClears, 1);
    EXPECT_EQ(page().loads.back().first, "corvane://app/index.html");
    EXPECT_EQ(page().request("corvane://app/").body, "<h1>build 58</h1>");
    // The new build has not yet confirmed its start as 57 did in SetUp, so it is being watched.
    EXPECT_TRUE(updater()->watchdogArmed());
    EXPECT_FALSE(fs::exists(bundles() / "57"));  // pruned by the switch
}

// Putting off a restart stores no snooze date, unlike putting off a new host, and the page is not
// asked to flush.
TEST_F(UpdatePromptsTest, RestartWithNothingNewerOrLaterDoesNothing) {
    present(Outcome::ready(58), true);
    desktop.answerAlert(kAlertFirstButton + 1);  // Later
    EXPECT_TRUE(page().asyncScripts.empty());
    EXPECT_FALSE(desktop.userDefaults.get(kUpdateSnoozeKey));
    present(Outcome::ready(58), true);
    desktop.answerAlert(kAlertFirstButton);  // no 58 on disk any more
    // The flush still runs first; only then does the switch find nothing newer, and it leaves both
    // the active build and the cache alone.
    page().settleAsyncScript();
    desktop.runUntilIdle();
    EXPECT_EQ(updater()->activeBuild(), 57);
    EXPECT_EQ(page().cacheClears, 0);
}

TEST_F(UpdatePromptsTest, QuietChecksRunAfterEightSecondsThenEverySixHours) {
    publish(58, {{"index.html", "<h1>58</h1>"}});
    // Counts the requests sent, answered or not. The fixture's own list would miss them, as it
    // grows only when serve() answers.
    auto feedRequests = [&] {
        return std::count_if(desktop.httpRequests.begin(), desktop.httpRequests.end(),
                             [](auto& r) { return r.url == "https://updates.test/mac/latest.json"; });
    };
    // Stops just short of the first check; the next 0.1 seconds complete the eight.
    desktop.advance(7.9);
    EXPECT_EQ(feedRequests(), 0);
    desktop.advance(0.1);
    EXPECT_EQ(feedRequests(), 1);
    serve();
    desktop.runUntilIdle();
    EXPECT_TRUE(desktop.alerts.empty());
    EXPECT_EQ(page().scripts.back(), "window.__cvUpdateReady && window.__cvUpdateReady(58);");
    const auto before = feedRequests();  // the install fetched the feed again, as a bundle file
    // The clock has moved 8 seconds so far, so this brings it to 21599.9 and the next step to
    // 21600. The six hours therefore count from launch, not from the first check.
    desktop.advance(21600 - 8.1);
    EXPECT_EQ(feedRequests(), before);
    desktop.advance(0.1);
    EXPECT_EQ(feedRequests(), before + 1);
    serve();
    desktop.runUntilIdle();
    EXPECT_EQ(page().scripts.back(), "window.__cvUpdateReady && window.__cvUpdateReady(58);");
}

TEST_F(UpdatePromptsTest, CheckFromTheMenuAnswersWithAnAlertAfterTheInstall) {
    publish(58, {{"index.html", "<h1>58</h1>"}});
    delegate->performMenuAction(MenuItem{MenuItem::Kind::Item, "Check for Updates\u2026", "checkForUpdatesMenu:"});
    // Choosing the menu item shows nothing yet, as the answer depends on requests that are still
    // open.
    EXPECT_TRUE(desktop.alerts.empty());
    serve();
    desktop.runUntilIdle();
    ASSERT_EQ(desktop.alerts.size(), 1u);
    // A quiet check would have told only the page; the alert shows that the menu counts as a
    // manual check.
    EXPECT_EQ(alert().messageText, "An update is ready.");
}

// The check is still in flight when the delegate goes away. The outcome arrives all the same, so
// its callback must not reach into the destroyed delegate or its prompts.
TEST_F(UpdatePromptsTest, OutcomeAfterTheDelegateIsGoneDoesNothing) {
    publish(58, {{"index.html", "<h1>58</h1>"}});
    delegate->checkForUpdatesMenu();
    delegate.reset();
    // The requests are answered after the reset, so the install can still run to its end with
    // nobody left to tell.
    serve();
    desktop.runUntilIdle();
    EXPECT_TRUE(desktop.alerts.empty());
}

}  // namespace
}  // namespace quor::testing
