// The page's confirm(), prompt() and downloads, answered by the user through the host's own
// dialogs from the keyboard, under X11 (Xvfb) and under GNOME's compositor on Wayland (mutter).
// Each key waits for its dialog to be up with the keyboard (host_dialogs.h), and the page's
// answers, which it reports, show that the dialog had it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "backend/display_server.h"
#include "backend/harness.h"
#include "backend/host_dialogs.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

const fs::path kBundles = fs::path(QUOR_TEST_DATA) / "bundles";

class PageDialogs : public ::testing::TestWithParam<DisplayKind> {
protected:
    void SetUp() override {
        DisplayServer& server = displayServer(GetParam());
        ASSERT_TRUE(server.ready()) << server.log();
        hands = server.hands();
        ASSERT_EQ(hands->problem(), "");
        quor.display = &server;
        dialogs = std::make_unique<HostDialogs>(quor);
        ASSERT_EQ(dialogs->problem(), "");
    }
    void TearDown() override {
        hands.reset();
        quor.stop();
    }

    // Starts the host on a test page and gives its window the keyboard (under Wayland the
    // compositor gives it a new window itself).
    void startWith(const std::string& bundle) {
        quor.start({"--bundle", (kBundles / bundle).string()});
        ASSERT_TRUE(reports(bundle, 60s)) << quor.log();
        if (GetParam() == DisplayKind::X11)
            capture({"xdotool", "windowfocus", "--sync", quor.windowId().value_or("")}, {{"DISPLAY", testDisplay()}});
    }
    ::testing::AssertionResult reports(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        if (quor.waitForReport([&](const std::string& r) { return r == text; }, timeout))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the page reports \"" << quor.pageReport() << "\", not \"" << text
                                             << "\"";
    }
    // Gives a key to the dialog of that name, once it is up with the keyboard.
    ::testing::AssertionResult answer(const std::string& dialog, const std::string& key) {
        if (!dialogs->await(dialog)) return ::testing::AssertionFailure() << "no dialog \"" << dialog << "\" among " << dialogs->seen();
        hands->keys(key);
        return ::testing::AssertionSuccess();
    }
    // The same, until the page reports heard. Under Wayland, on a busy machine, the first key
    // into a dialog that has just taken the keyboard is now and then lost on its way through
    // the compositor's remote-desktop input; the key is given again then, as a person whose key
    // did nothing gives it again, while the same dialog is still up.
    ::testing::AssertionResult answerUntil(const std::string& dialog, const std::string& key,
                                           const std::string& heard) {
        if (auto up = answer(dialog, key); !up) return up;
        for (int again = 0; again < 2 && !reports(heard, 5s) && dialogs->lastStillShown(); ++again)
            hands->keys(key);
        return reports(heard);
    }

    // Presses the page's key until the dialog it opens is up with the keyboard. Under Wayland
    // the compositor gives the keyboard back to the window a moment after a dialog has gone,
    // and a key pressed in between reaches nobody; a person whose key did nothing presses it
    // again.
    ::testing::AssertionResult pressUntilUp(const std::string& key, const std::string& dialog) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            hands->keys(key);
            if (dialogs->await(dialog, 8s)) return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no dialog \"" << dialog << "\" among " << dialogs->seen();
    }

    Quor quor;
    std::unique_ptr<Hands> hands;
    std::unique_ptr<HostDialogs> dialogs;
};

TEST_P(PageDialogs, ConfirmAnsweredWithTheKeyboard) {
    startWith("dialogs");
    hands->keys("c");
    EXPECT_TRUE(answerUntil("Go ahead?", "Return", "confirm1:true"));  // OK, the default button
    // The page asks again at once: a new dialog.
    EXPECT_TRUE(answerUntil("Go ahead?", "Escape", "confirm2:false"));
}

// prompt() is the host's dialog, a window of its own, not WebKit's drawn inside the page: the
// default text is there to take with Enter or to type over, and Escape answers null.
TEST_P(PageDialogs, PromptAnsweredWithTheKeyboard) {
    startWith("dialogs");
    hands->keys("p");
    ASSERT_TRUE(answerUntil("Name the scene", "Return", "prompt1:\"Act One\""));  // OK, with the default text

    // The default text starts selected, so typing replaces it.
    ASSERT_TRUE(dialogs->await("Name the scene"));
    hands->type("Scene 2");
    hands->keys("Return");
    EXPECT_TRUE(reports("prompt2:\"Scene 2\""));

    EXPECT_TRUE(answerUntil("Name the scene", "Escape", "prompt3:null"));
}

TEST_P(PageDialogs, DownloadLinkSavesWhereTheSaveDialogSays) {
    startWith("downloads");
    const fs::path folder = quor.home / "saved";
    fs::create_directories(folder);
    const fs::path target = folder / "Act One.txt";

    // Cancel leaves nothing anywhere.
    ASSERT_TRUE(pressUntilUp("d", "Save")) << quor.log();
    hands->keys("alt+c");  // "Cancel"
    ASSERT_TRUE(waitFor([&] { return !dialogs->shown("Save"); }, 10s));
    EXPECT_TRUE(fs::is_empty(folder));

    // Twice in a row with the same name: the second replaces the first once GTK has asked.
    for (int n = 2; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(pressUntilUp("d", "Save")) << quor.log();
        hands->keys("ctrl+a");
        hands->type(target.string());
        hands->keys("Return");
        // GTK asks before it replaces, in a question of its own over the dialog; Alt+R is its
        // "Replace". (A completion pop-up of the name field may be up too; Alt+R means
        // nothing there.)
        if (n == 3) {
            ASSERT_TRUE(dialogs->awaitOtherThan({"downloads", "Save"})) << "GTK did not ask before replacing";
            hands->keys("alt+r");
        }
        EXPECT_TRUE(waitFor([&] { return readFile(target) == "scene " + std::to_string(n) + "\n"; }, 10s))
            << readFile(target).value_or("<none>") << "\n" << quor.log();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, PageDialogs, ::testing::Values(DisplayKind::X11, DisplayKind::Wayland),
                         [](const auto& info) { return displayName(info.param); });

}  // namespace
}  // namespace quor::backend
