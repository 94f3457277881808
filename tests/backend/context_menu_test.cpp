// The page's context menu in the real web view: on selected page text only Copy, in a text
// field the editing commands, and on a bare spot of the page no menu at all; and a command
// chosen in it edits the page, under X11 and under GNOME's compositor on Wayland.
#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "backend/display_server.h"
#include "backend/harness.h"
#include "backend/host_dialogs.h"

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

// What the editing page reports: "menus:1 moves:3 value:an editable line".
struct EditingPage {
    int menus = -1, moves = -1;
    std::string value;
};
EditingPage editingPage(const std::string& report) {
    static const std::regex format(R"(menus:(\d+) moves:(\d+) value:(.*))");
    std::smatch match;
    if (!std::regex_match(report, match, format)) return {};
    return {std::stoi(match[1]), std::stoi(match[2]), match[3]};
}

// A right click in a field opens the menu, and each command chosen from it (by its mnemonic, as
// a keyboard user does in an open menu) is done in the page: Select All, then Cut empties the
// field, then Paste puts the text back.
class ContextMenuChoices : public ::testing::TestWithParam<DisplayKind> {};

TEST_P(ContextMenuChoices, ACommandChosenInTheMenuEditsThePage) {
    DisplayServer& server = displayServer(GetParam());
    ASSERT_TRUE(server.ready()) << server.log();
    auto hands = server.hands();
    ASSERT_EQ(hands->problem(), "");
    Quor quor;
    quor.display = &server;
    HostDialogs menus(quor);
    ASSERT_EQ(menus.problem(), "");
    quor.start({"--bundle", (fs::path(QUOR_TEST_DATA) / "bundles" / "contextmenu-edit").string()});
    const auto page = [&] { return editingPage(quor.pageReport()); };
    const std::string text = "an editable line";
    ASSERT_TRUE(quor.waitForReport([&](const std::string& r) { return editingPage(r).value == text; }, 60s))
        << quor.pageReport() << "\n" << quor.log();
    // The window is given the keyboard: by the test under X11, by the compositor under Wayland.
    if (GetParam() == DisplayKind::X11)
        capture({"xdotool", "windowfocus", "--sync", quor.windowId().value_or("")}, {{"DISPLAY", testDisplay()}});

    // The field fills the window, which covers the middle of the screen under either server.
    // Each right click comes once the page has seen the pointer where it clicks: under Wayland a
    // press that comes before the move has reached the window goes nowhere.
    int round = 0;
    const auto choose = [&](const char* mnemonic) {
        SCOPED_TRACE(mnemonic);
        const int before = page().moves, asked = page().menus;
        const int aside = round++ % 2 * 5;
        hands->moveTo(server.width() / 2 + aside, server.height() / 2 + aside);
        ASSERT_TRUE(quor.waitForReport([&](const std::string& r) { return editingPage(r).moves > before; }, 20s))
            << "the page saw no pointer: " << quor.pageReport();
        // A right click right after a menu has closed now and then goes unheard (under X11):
        // clicked again then, as a person would.
        bool heard = false;
        for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
            hands->click(1, 80, Button::Secondary);
            heard = quor.waitForReport([&](const std::string& r) { return editingPage(r).menus > asked; }, 5s);
        }
        ASSERT_TRUE(heard) << "the page heard of no context menu: " << quor.pageReport();
        ASSERT_TRUE(menus.awaitMenu()) << "no menu: " << menus.seen();
        hands->keys(mnemonic);
        ASSERT_TRUE(waitFor([&] { return !menus.menuOpen(); }, 20s)) << "the menu stayed open";
    };
    const auto valueBecomes = [&](const std::string& value) {
        return quor.waitForReport([&](const std::string& r) { return editingPage(r).value == value; }, 20s);
    };
    ASSERT_NO_FATAL_FAILURE(choose("a"));  // Select _All
    ASSERT_NO_FATAL_FAILURE(choose("t"));  // Cu_t
    EXPECT_TRUE(valueBecomes("")) << quor.pageReport();
    ASSERT_NO_FATAL_FAILURE(choose("p"));  // _Paste
    EXPECT_TRUE(valueBecomes(text)) << quor.pageReport();
}

INSTANTIATE_TEST_SUITE_P(Servers, ContextMenuChoices, ::testing::Values(DisplayKind::X11, DisplayKind::Wayland),
                         [](const auto& info) { return displayName(info.param); });

}  // namespace
}  // namespace quor::backend
