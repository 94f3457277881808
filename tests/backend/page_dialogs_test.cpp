// The page's confirm(), prompt() and downloads, answered by the user through the host's own
// dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <thread>

#include "backend/display_server.h"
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
    // The host's windows on screen other than known: a question GTK asks over one of its
    // dialogs carries no name of its own.
    std::vector<std::string> others(const std::vector<std::string>& known) {
        auto ids = capture({"xdotool", "search", "--onlyvisible", "--classname", "^quor$"}, {{"DISPLAY", testDisplay()}});
        std::istringstream in(ids);
        std::vector<std::string> found;
        for (std::string id; std::getline(in, id);)
            if (!id.empty() && std::find(known.begin(), known.end(), id) == known.end()) found.push_back(id);
        return found;
    }

    Quor quor;
    std::string window;
};

// The same under each display server. Under Wayland no test can see the dialog: the keys keep
// a person's pace, and the page's answers show that the dialog had the keyboard.
class PageDialogsUnder : public ::testing::TestWithParam<DisplayKind> {
protected:
    Quor quor;
};

TEST_P(PageDialogsUnder, ConfirmAnsweredWithTheKeyboard) {
    DisplayServer& server = displayServer(GetParam());
    ASSERT_TRUE(server.ready()) << server.log();
    auto hands = server.hands();
    ASSERT_EQ(hands->problem(), "");
    quor.display = &server;
    quor.start({"--bundle", (kBundles / "dialogs").string()});
    const auto reports = [&](const std::string& text) {
        return quor.waitForReport([&](const std::string& r) { return r == text; }, 20s);
    };
    ASSERT_TRUE(reports("dialogs")) << quor.pageReport() << "\n" << quor.log();
    const bool x11 = GetParam() == DisplayKind::X11;
    // Each answer waits for its dialog: under X11 until the dialog is shown and has the
    // keyboard, under Wayland for as long as a person would look at it first.
    // Each dialog is a window of its own, the next one a new window.
    std::string previous;
    const auto answer = [&](const std::string& key) {
        if (x11) {
            std::string found;
            ASSERT_TRUE(waitFor([&] {
                auto ids = capture({"xdotool", "search", "--onlyvisible", "--name", "^Go ahead\\?$"},
                                   {{"DISPLAY", testDisplay()}});
                found = ids.substr(0, ids.find('\n'));
                return !found.empty() && found != previous;
            }, 10s)) << "no dialog";
            previous = found;
            capture({"xdotool", "windowfocus", "--sync", found}, {{"DISPLAY", testDisplay()}});
        } else {
            std::this_thread::sleep_for(2s);
        }
        hands->keys(key);
    };
    if (x11) capture({"xdotool", "windowfocus", "--sync", quor.windowId().value_or("")}, {{"DISPLAY", testDisplay()}});
    hands->keys("c");
    answer("Return");  // OK, the default button
    EXPECT_TRUE(reports("confirm1:true")) << quor.pageReport();
    // The page asks again at once.
    answer("Escape");
    EXPECT_TRUE(reports("confirm2:false")) << quor.pageReport();
}

INSTANTIATE_TEST_SUITE_P(Servers, PageDialogsUnder, ::testing::Values(DisplayKind::X11, DisplayKind::Wayland),
                         [](const auto& info) { return displayName(info.param); });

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
            // GTK asks before it replaces: answer "Replace" in its question once it is up (a
            // completion popup of the name field may be on screen too; Alt+R means nothing there).
            waitFor([&] {
                for (const auto& other : others({window, *save})) keys(other, {"alt+r"});
                return readFile(target) == "scene 3\n";
            }, 10s);
        }
        EXPECT_TRUE(waitFor([&] { return readFile(target) == "scene " + std::to_string(n) + "\n"; }, 10s))
            << readFile(target).value_or("<none>") << "\n" << quor.log();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quor::backend
