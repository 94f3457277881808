// The page's context menu in the real web view: on selected page text only Copy, in a text
// field the editing commands, and on a bare spot of the page no menu at all.
#include <gtest/gtest.h>

#include "backend/harness.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

void pointer(const std::string& window, int x, int y, const std::vector<std::string>& clicks) {
    std::vector<std::string> command{"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)};
    command.insert(command.end(), clicks.begin(), clicks.end());
    capture(command, {{"DISPLAY", testDisplay()}});
}

void closeMenu() {
    capture({"xdotool", "key", "Escape"}, {{"DISPLAY", testDisplay()}});
    waitFor([] { return openPopupHeights().empty(); }, 5s);
}

TEST(ContextMenu, OnlyEditingCommandsAreOffered) {
    Quor quor;
    quor.start({"--bundle", (fs::path(QUOR_TEST_DATA) / "bundles" / "contextmenu").string()});
    ASSERT_TRUE(quor.waitForTitle("context menus", 60s)) << quor.log();
    const std::string window = quor.windowId().value_or("");
    ASSERT_TRUE(openPopupHeights().empty());

    // One item (Copy) on a selected word of plain text: a menu about one row high.
    pointer(window, 100, 230, {"click", "--repeat", "2", "1"});
    pointer(window, 100, 230, {"click", "3"});
    ASSERT_TRUE(waitFor([] { return !openPopupHeights().empty(); }, 10s)) << "no menu on selected text";
    EXPECT_LT(openPopupHeights().front(), 100);
    closeMenu();

    // In the text field: Cut, Copy, Paste, Delete, Select All, Insert Emoji.
    pointer(window, 100, 430, {"click", "3"});
    ASSERT_TRUE(waitFor([] { return !openPopupHeights().empty(); }, 10s)) << "no menu in the field";
    EXPECT_GT(openPopupHeights().front(), 150);
    closeMenu();

    // A bare spot offers only the web view's own commands (back, reload, ...): nothing is shown.
    pointer(window, 900, 700, {"click", "3"});
    EXPECT_FALSE(waitFor([] { return !openPopupHeights().empty(); }, 3s)) << "an empty menu was shown";
}

}  // namespace
}  // namespace quor::backend
