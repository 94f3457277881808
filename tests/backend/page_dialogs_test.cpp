// The page's confirm(), prompt() and downloads, answered by the user through the host's own
// dialogs.
#include <gtest/gtest.h>

#include <thread>

#include "backend/harness.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

const fs::path kBundles = fs::path(QUOR_TEST_DATA) / "bundles";

class PageDialogs : public ::testing::Test {
protected:
    void startWith(const std::string& bundle, const std::string& title) {
        quor.start({"--bundle", (kBundles / bundle).string()});
        ASSERT_TRUE(quor.waitForTitle(title, 60s)) << quor.log();
        window = quor.windowId().value_or("");
    }
    // Keys to one window: the page's, or a dialog over it.
    void keys(const std::string& to, const std::vector<std::string>& chords) {
        capture({"xdotool", "windowfocus", "--sync", to}, {{"DISPLAY", testDisplay()}});
        for (const auto& chord : chords) {
            capture({"xdotool", "key", "--clearmodifiers", "--window", to, chord}, {{"DISPLAY", testDisplay()}});
            std::this_thread::sleep_for(200ms);
        }
    }
    // The visible window of that name, if there is one now.
    std::optional<std::string> shown(const std::string& name) {
        auto ids = capture({"xdotool", "search", "--onlyvisible", "--name", name}, {{"DISPLAY", testDisplay()}});
        if (auto end = ids.find('\n'); end != std::string::npos && end > 0) return ids.substr(0, end);
        return std::nullopt;
    }
    // The same, once it is there.
    std::optional<std::string> dialog(const std::string& name) {
        std::optional<std::string> found;
        waitFor([&] { return (found = shown(name)).has_value(); }, 10s);
        return found;
    }

    Quor quor;
    std::string window;
};

TEST_F(PageDialogs, ConfirmAnsweredWithTheKeyboard) {
    startWith("dialogs", "dialogs");
    keys(window, {"c"});
    auto confirm = dialog("^Go ahead\\?$");
    ASSERT_TRUE(confirm);
    keys(*confirm, {"Return"});  // OK, the default button
    EXPECT_TRUE(quor.waitForTitle("confirm1:true", 10s)) << quor.windowTitle().value_or("<none>");
    // The page asks again at once.
    confirm = dialog("^Go ahead\\?$");
    ASSERT_TRUE(confirm);
    keys(*confirm, {"Escape"});
    EXPECT_TRUE(quor.waitForTitle("confirm2:false", 10s)) << quor.windowTitle().value_or("<none>");
}

// prompt() is the host's dialog, a window of its own, not WebKit's drawn inside the page: the
// default text is there to take with Enter or to type over, and Escape answers null.
TEST_F(PageDialogs, PromptAnsweredWithTheKeyboard) {
    startWith("dialogs", "dialogs");
    keys(window, {"p"});
    std::optional<std::string> prompt;
    // The page asks again as soon as it has an answer: the next dialog is a new window.
    auto next = [&] {
        waitFor([&] { return shown("^Name the scene$") != prompt; }, 10s);
        prompt = dialog("^Name the scene$");
        return prompt.has_value();
    };
    ASSERT_TRUE(next()) << quor.windowTitle().value_or("<none>");
    keys(*prompt, {"Return"});  // OK, with the default text
    EXPECT_TRUE(quor.waitForTitle("prompt1:\"Act One\"", 10s)) << quor.windowTitle().value_or("<none>");

    ASSERT_TRUE(next());
    // The default text starts selected, so typing replaces it.
    capture({"xdotool", "type", "--window", *prompt, "--delay", "20", "Scene 2"}, {{"DISPLAY", testDisplay()}});
    keys(*prompt, {"Return"});
    EXPECT_TRUE(quor.waitForTitle("prompt2:\"Scene 2\"", 10s)) << quor.windowTitle().value_or("<none>");

    ASSERT_TRUE(next());
    keys(*prompt, {"Escape"});
    EXPECT_TRUE(quor.waitForTitle("prompt3:null", 10s)) << quor.windowTitle().value_or("<none>");
}

TEST_F(PageDialogs, DownloadLinkSavesWhereTheSaveDialogSays) {
    startWith("downloads", "downloads");
    const fs::path folder = quor.home / "saved";
    fs::create_directories(folder);
    const fs::path target = folder / "Act One.txt";

    // Cancel leaves nothing anywhere.
    keys(window, {"d"});
    auto save = dialog("^Save$");
    ASSERT_TRUE(save) << quor.log();
    keys(*save, {"alt+c"});  // "Cancel"
    ASSERT_TRUE(waitFor([&] { return !shown("^Save$"); }, 5s));
    EXPECT_TRUE(fs::is_empty(folder));

    // Twice in a row with the same name: the second replaces the first once GTK has asked.
    for (int n = 2; n <= 3; ++n) {
        keys(window, {"d"});
        save = dialog("^Save$");
        ASSERT_TRUE(save) << quor.log();
        keys(*save, {"ctrl+a"});
        capture({"xdotool", "type", "--window", *save, "--delay", "20", target.string()}, {{"DISPLAY", testDisplay()}});
        keys(*save, {"Return"});
        if (n == 3) {
            std::this_thread::sleep_for(700ms);
            keys(*save, {"alt+r"});  // "Replace" in GTK's question
        }
        EXPECT_TRUE(waitFor([&] { return readFile(target) == "scene " + std::to_string(n) + "\n"; }, 10s))
            << readFile(target).value_or("<none>") << "\n" << quor.log();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quor::backend
