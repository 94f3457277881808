// Which navigations stay in the window, the page's dialogs and downloads, and quitting after
// the page has had its chance to save.
#include "core/fixture.h"

namespace quor::testing {
namespace {

class Navigation : public CoreTest {
protected:
    Navigation() { launch(); }
    WebViewDelegate& view() { return *page().delegate; }
};

TEST_F(Navigation, PolicyFollowsTheSchemeWhateverItsCase) {
    struct Case {
        std::string url;
        bool mainFrame;
        bool shouldDownload;
        NavigationPolicy policy;
        bool openedOutside;
    };
    const Case cases[] = {
        {"https://example.com/", true, false, NavigationPolicy::Cancel, true},
        {"HTTP://example.com/a", true, false, NavigationPolicy::Cancel, true},
        {"Mailto:someone@example.com", true, false, NavigationPolicy::Cancel, true},
        {"https://example.com/frame", false, false, NavigationPolicy::Cancel, true},
        {"corvane://app/index.html", true, false, NavigationPolicy::Allow, false},
        {"CORVANE://app/other.html", false, false, NavigationPolicy::Allow, false},
        {"about:blank", false, false, NavigationPolicy::Allow, false},
        {"data:text/plain,hi", true, false, NavigationPolicy::Allow, false},
        {"blob:corvane://app/1234", true, false, NavigationPolicy::Allow, false},
        {"", true, false, NavigationPolicy::Allow, false},
        {"no-scheme-here", true, false, NavigationPolicy::Allow, false},
        // A link marked as a download is downloaded when it is the app's own or, from the web,
        // over https from a host the page may fetch from; any other web link opens outside.
        {"https://www.googleapis.com/drive/v3/files/1?alt=media", true, true, NavigationPolicy::Download, false},
        {"https://accounts.google.com/export.fdx", true, true, NavigationPolicy::Download, false},
        {"http://www.googleapis.com/file.zip", true, true, NavigationPolicy::Cancel, true},
        {"HTTPS://www.googleapis.com/file.zip", true, true, NavigationPolicy::Cancel, true},
        {"https://example.com/file.zip", true, true, NavigationPolicy::Cancel, true},
        {"https://googleapis.com.evil.example/file.zip", true, true, NavigationPolicy::Cancel, true},
        {"mailto:someone@example.com", true, true, NavigationPolicy::Cancel, true},
        {"blob:corvane://app/5678", false, true, NavigationPolicy::Download, false},
        {"data:text/plain,hi", true, true, NavigationPolicy::Download, false},
        {"corvane://app/export.fdx", true, true, NavigationPolicy::Download, false},
    };
    for (const auto& c : cases) {
        desktop.openedUrls.clear();
        NavigationAction action{c.url, c.shouldDownload, c.mainFrame};
        EXPECT_EQ(view().decidePolicyForNavigation(action), c.policy) << c.url;
        EXPECT_EQ(desktop.openedUrls, c.openedOutside ? std::vector<std::string>{c.url}
                                                      : std::vector<std::string>{})
            << c.url;
    }
}

TEST_F(Navigation, ResponsesTheViewCannotShowAreDownloaded) {
    EXPECT_EQ(view().decidePolicyForResponse(true), NavigationPolicy::Allow);
    EXPECT_EQ(view().decidePolicyForResponse(false), NavigationPolicy::Download);
}

TEST_F(Navigation, NewWindowsOpenOutsideWhateverTheScheme) {
    view().requestedNewWindow("corvane://app/help.html");
    view().requestedNewWindow("");  // nothing to open
    view().requestedNewWindow("https://example.com/");
    EXPECT_EQ(desktop.openedUrls,
              (std::vector<std::string>{"corvane://app/help.html", "https://example.com/"}));
}

TEST_F(Navigation, AlertShowsTheMessageAndAnswersOnceDismissed) {
    int answered = 0;
    view().runJavaScriptAlert("Saved.", [&] { ++answered; });
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts.front().first.messageText, "Saved.");
    EXPECT_TRUE(desktop.alerts.front().first.buttons.empty());  // the platform's one button
    EXPECT_TRUE(desktop.alerts.front().first.modalForWindow);
    EXPECT_EQ(answered, 0);
    desktop.answerAlert(kAlertFirstButton);
    EXPECT_EQ(answered, 1);
}

TEST_F(Navigation, ConfirmIsTrueOnlyForTheFirstButton) {
    const std::pair<int, bool> cases[] = {{kAlertFirstButton, true}, {kAlertFirstButton + 1, false}, {0, false}};
    for (auto [response, expected] : cases) {
        std::optional<bool> answer;
        view().runJavaScriptConfirm("Delete the scene?", [&](bool ok) { answer = ok; });
        ASSERT_EQ(desktop.alerts.size(), 1u);
        EXPECT_EQ(desktop.alerts.front().first.messageText, "Delete the scene?");
        EXPECT_EQ(desktop.alerts.front().first.buttons, (std::vector<std::string>{"OK", "Cancel"}));
        desktop.answerAlert(response);
        EXPECT_EQ(answer, expected) << response;
    }
}

TEST_F(Navigation, FileInputGetsTheChosenFilesOrNone) {
    for (bool multiple : {false, true}) {
        std::optional<std::optional<std::vector<std::string>>> answer;
        view().runOpenPanel(multiple, [&](auto files) { answer = files; });
        ASSERT_EQ(desktop.openPanels.size(), 1u);
        EXPECT_EQ(desktop.openPanels.front().first.allowsMultipleSelection, multiple);
        desktop.answerOpenPanel(std::vector<fs::path>{"/tmp/a.txt", "/tmp/b.txt"});
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ(**answer, (std::vector<std::string>{"/tmp/a.txt", "/tmp/b.txt"}));
    }
    std::optional<std::optional<std::vector<std::string>>> cancelled;
    view().runOpenPanel(true, [&](auto files) { cancelled = files; });
    desktop.answerOpenPanel(std::nullopt);
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
}

TEST_F(Navigation, DownloadGoesWhereTheSavePanelSaysOrIsCancelled) {
    std::optional<std::optional<std::string>> answer;
    view().decideDownloadDestination("Act One.fdx", [&](auto path) { answer = path; });
    ASSERT_EQ(desktop.savePanels.size(), 1u);
    EXPECT_EQ(desktop.savePanels.front().first.nameFieldStringValue, "Act One.fdx");
    EXPECT_TRUE(desktop.savePanels.front().first.canCreateDirectories);
    desktop.answerSavePanel(fs::path("/home/u/Act One.fdx"));
    EXPECT_EQ(answer, std::optional<std::string>("/home/u/Act One.fdx"));

    answer.reset();
    view().decideDownloadDestination("Act One.fdx", [&](auto path) { answer = path; });
    desktop.answerSavePanel(std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
}

class Quitting : public CoreTest {};

TEST_F(Quitting, WithoutAWebViewQuitsAtOnce) {
    delegate = std::make_shared<AppDelegate>(desktop);
    EXPECT_EQ(delegate->applicationShouldTerminate(), TerminateReply::Now);
    EXPECT_EQ(desktop.webView, nullptr);
    EXPECT_TRUE(desktop.timers.empty());
}

// The page's flush answers after `flushSeconds` (nothing: never), succeeding or failing; the
// quit is always answered once, with terminate, at whichever comes first of the flush and the
// 3-second deadline.
TEST_F(Quitting, FlushOrDeadlineWhicheverComesFirst) {
    struct Case {
        const char* name;
        std::optional<double> flushSeconds;
        bool flushSucceeds;
        double quitsAfter;
    };
    const Case cases[] = {
        {"no flush hook", 0.0, true, 0.0},
        {"fast flush", 1.0, true, 1.0},
        {"script error", 0.5, false, 0.5},
        {"slow flush", 10.0, true, 3.0},
        {"promise never settles", std::nullopt, true, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.terminateReplies.clear();
        launch();  // a fresh delegate and page each time
        ASSERT_EQ(delegate->applicationShouldTerminate(), TerminateReply::Later);
        ASSERT_EQ(page().asyncScripts,
                  (std::vector<std::string>{
                      "if (window.__cvFlush) { return await window.__cvFlush(); } return true;"}));
        const double start = desktop.elapsed();
        if (c.flushSeconds && *c.flushSeconds < 3.0) {
            desktop.advance(*c.flushSeconds);
            EXPECT_TRUE(desktop.terminateReplies.empty());
            page().settleAsyncScript(c.flushSucceeds);
        } else {
            desktop.advance(3.0);
        }
        EXPECT_EQ(desktop.terminateReplies, std::vector<bool>{true});
        EXPECT_DOUBLE_EQ(desktop.elapsed() - start, c.quitsAfter);
        // The later of the two finds the quit answered.
        if (c.flushSeconds && *c.flushSeconds >= 3.0) page().settleAsyncScript(true);
        desktop.advance(10);
        EXPECT_EQ(desktop.terminateReplies, std::vector<bool>{true});
    }
}

TEST_F(Quitting, EachQuitRequestStartsAfresh) {
    launch();
    delegate->applicationShouldTerminate();
    page().settleAsyncScript(true);
    ASSERT_EQ(desktop.terminateReplies, std::vector<bool>{true});
    // Asked again (the platform did not end the process): answered again.
    delegate->applicationShouldTerminate();
    desktop.advance(3.0);
    EXPECT_EQ(desktop.terminateReplies, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace quor::testing
