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

TEST_F(Navigation, PromptShowsTheDefaultTextAndAnswersTheFieldOrNull) {
    const std::optional<std::string> cases[] = {"Act Two", "", std::nullopt};
    for (const auto& typed : cases) {
        std::optional<std::optional<std::string>> answer;
        view().runJavaScriptPrompt("Name the scene", "Act One", [&](auto text) { answer = text; });
        ASSERT_EQ(desktop.prompts.size(), 1u);
        EXPECT_EQ(desktop.prompts.front().first.messageText, "Name the scene");
        EXPECT_EQ(desktop.prompts.front().first.defaultText, "Act One");
        EXPECT_FALSE(answer);
        desktop.answerPrompt(typed);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, typed);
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

// The page's three dialogs, each opened through the web view as the page would, with what a
// quit answers it. heard gets what the page got, as text.
struct PageDialog {
    const char* name;
    void (*open)(WebViewDelegate& view, std::function<void(std::string)> heard);
    const char* quitAnswer;
};

const PageDialog kPageDialogs[] = {
    {"alert",
     [](WebViewDelegate& view, std::function<void(std::string)> heard) {
         view.runJavaScriptAlert("Hold on", [heard] { heard("dismissed"); });
     },
     "dismissed"},
    {"confirm",
     [](WebViewDelegate& view, std::function<void(std::string)> heard) {
         view.runJavaScriptConfirm("Go ahead?", [heard](bool ok) { heard(ok ? "true" : "false"); });
     },
     "false"},
    {"prompt",
     [](WebViewDelegate& view, std::function<void(std::string)> heard) {
         view.runJavaScriptPrompt("Name the scene", "Act One", [heard](std::optional<std::string> text) {
             heard(text ? "text:" + *text : "null");
         });
     },
     "null"},
};

// While the page waits in a dialog its scripts are stopped, so the flush could only run once
// the dialog is gone: the quit answers the dialog before it asks for the flush and takes it
// off the screen, and the quit is answered when the flush completes.
TEST_F(Quitting, OpenDialogsAreAnsweredBeforeTheFlushRuns) {
    for (const auto& dialog : kPageDialogs) {
        SCOPED_TRACE(dialog.name);
        desktop.terminateReplies.clear();
        launch();
        std::vector<std::string> answers;
        std::vector<std::size_t> flushesWhenAnswered;
        dialog.open(*page().delegate, [&](std::string answer) {
            answers.push_back(answer);
            flushesWhenAnswered.push_back(page().asyncScripts.size());
        });
        ASSERT_EQ(desktop.alerts.size() + desktop.prompts.size(), 1u);
        const PanelId shown = desktop.alerts.empty() ? desktop.prompts.front().id : desktop.alerts.front().id;
        desktop.advance(5);  // the dialog has been up a while
        ASSERT_TRUE(answers.empty());

        const double start = desktop.elapsed();
        ASSERT_EQ(delegate->applicationShouldTerminate(), TerminateReply::Later);
        EXPECT_EQ(answers, std::vector<std::string>{dialog.quitAnswer});
        EXPECT_EQ(flushesWhenAnswered, std::vector<std::size_t>{0});
        EXPECT_EQ(desktop.closedPanels, std::vector<PanelId>{shown});
        EXPECT_TRUE(desktop.alerts.empty() && desktop.prompts.empty());
        EXPECT_EQ(page().asyncScripts.size(), 1u);

        desktop.advance(0.25);
        EXPECT_TRUE(desktop.terminateReplies.empty());
        page().settleAsyncScript(true);
        EXPECT_EQ(desktop.terminateReplies, std::vector<bool>{true});
        EXPECT_DOUBLE_EQ(desktop.elapsed() - start, 0.25);
        desktop.advance(10);
        EXPECT_EQ(answers.size(), 1u);  // closing the panel did not answer the page again
        EXPECT_EQ(desktop.terminateReplies, std::vector<bool>{true});
        desktop.closedPanels.clear();
    }
}

// A page that opens dialog after dialog, before and during its flush, cannot hold the quit:
// each is answered at once and none is shown; a flush that never settles still meets the
// deadline, counted from the quit request.
TEST_F(Quitting, DialogsOpenedDuringTheQuitAreAnsweredAtOnceUnshown) {
    for (bool flushSettles : {true, false}) {
        SCOPED_TRACE(flushSettles ? "flush settles" : "flush never settles");
        desktop.terminateReplies.clear();
        launch();
        delegate->applicationShouldTerminate();
        const double start = desktop.elapsed();
        std::vector<std::string> answers, expected;
        for (int round = 0; round < 3; ++round) {
            for (const auto& dialog : kPageDialogs) {
                dialog.open(*page().delegate, [&](std::string answer) { answers.push_back(answer); });
                expected.push_back(dialog.quitAnswer);
            }
            desktop.advance(0.5);
        }
        EXPECT_TRUE(desktop.alerts.empty() && desktop.prompts.empty());
        EXPECT_EQ(answers, expected);
        EXPECT_TRUE(desktop.terminateReplies.empty());
        if (flushSettles) {
            page().settleAsyncScript(true);
        } else {
            desktop.advance(1.49);
            EXPECT_TRUE(desktop.terminateReplies.empty());
            desktop.advance(0.01);  // 3 seconds after the quit was asked for
        }
        EXPECT_EQ(desktop.terminateReplies, std::vector<bool>{true});
        EXPECT_DOUBLE_EQ(desktop.elapsed() - start, flushSettles ? 1.5 : 3.0);
    }
}

// A dialog the user answered before the quit is left alone; the quit has nothing to close.
TEST_F(Quitting, ADialogAnsweredBeforeTheQuitIsNotAnsweredAgain) {
    launch();
    std::vector<std::string> answers;
    page().delegate->runJavaScriptPrompt("Name the scene", "", [&](auto text) { answers.push_back(text.value_or("null")); });
    desktop.answerPrompt("Act Two");
    delegate->applicationShouldTerminate();
    EXPECT_EQ(answers, std::vector<std::string>{"Act Two"});
    EXPECT_TRUE(desktop.closedPanels.empty());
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
