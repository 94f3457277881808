// Menu commands reaching the page, and items enabled and checked from the page's state.
#include <set>

#include "fixture.h"
#include "menus/command_routing.h"
#include "menus/main_menu.h"

namespace quor::testing {
namespace {

// The identifier travels in representedObject; the title merely repeats it. Tests for other
// actions take this item and change single fields.
MenuItem commandItem(const std::string& id) {
    MenuItem item;
    item.title = id;
    item.action = "menuCommand:";
    item.targetIsDelegate = true;
    item.representedObject = id;
    return item;
}

TEST(MenuCommandScript, EscapesForASingleQuotedLiteral) {
    // The order of the two replacements shows in the row with a backslash and a quote: doubling
    // first and escaping the quote second leaves three backslashes before the quote. The other way
    // round would double the quote's own backslash as well, giving four, and the quote would end
    // the literal early.
    struct Case {
        std::string id;
        std::string literal;
    } cases[] = {
        {"save", "save"},
        {"a'b", R"(a\'b)"},
        {R"(a\b)", R"(a\\b)"},
        {R"(\')", R"(\\\')"},  // backslash doubled first, then the quote escaped once
        {"''", R"(\'\')"},
        {"x\"y\n", "x\"y\n"},  // nothing else is escaped
    };
    for (const auto& c : cases) {
        // The test on window.__cvMenu in front makes the script do nothing on a page that has not
        // set up its hook.
        EXPECT_EQ(menuCommandScript(c.id, false),
                  "window.__cvMenu && window.__cvMenu('" + c.literal + "', { key: false });")
            << c.id;
    }
    EXPECT_EQ(menuCommandScript("undo", true),
              "window.__cvMenu && window.__cvMenu('undo', { key: true });");
}

class MenuCommands : public CoreTest {};

TEST_F(MenuCommands, KeyboardAndMouseChoicesReachThePageHook) {
    launch();
    // Drops whatever the launch itself ran, because the comparison at the end is with the complete
    // list.
    page().scripts.clear();

    // This flag is the sole difference between the first two calls, and it must be set before the
    // action is performed to end up in the script.
    desktop.keyDown = true;
    delegate->performMenuAction(commandItem("save"));
    desktop.keyDown = false;
    delegate->performMenuAction(commandItem("save"));
    delegate->performMenuAction(commandItem("it's"));

    // Comparing the entire vector checks number and order as well as text: one script for each
    // choice, none merged or repeated.
    EXPECT_EQ(page().scripts,
              (std::vector<std::string>{
                  "window.__cvMenu && window.__cvMenu('save', { key: true });",
                  "window.__cvMenu && window.__cvMenu('save', { key: false });",
                  R"(window.__cvMenu && window.__cvMenu('it\'s', { key: false });)",
              }));
}

TEST_F(MenuCommands, ItemsWithoutIdentifierOrOtherActionsSendNothing) {
    launch();
    page().scripts.clear();
    MenuItem noIdentifier = commandItem("save");
    // The action is still "menuCommand:", so this is a command with nothing to name, which must
    // not reach the page as an empty identifier.
    noIdentifier.representedObject.reset();
    delegate->performMenuAction(noIdentifier);
    // Goes through the top-level items of each menu, including the parents of submenus, but not
    // down into the submenus.
    for (const auto& menu : buildMainMenuTable({}, true))
        for (const auto& item : menu.items)
            if (item.action != "menuCommand:") delegate->performMenuAction(item);
    // Other actions may tell the page other things (the title-bar toggle its chrome hook),
    // but never a menu command.
    for (const auto& script : page().scripts) EXPECT_EQ(script.find("__cvMenu"), std::string::npos) << script;
}

TEST_F(MenuCommands, BeforeTheWebViewExistsNothingHappens) {
    // Takes a new delegate that has not been launched in place of the fixture's. Performing a
    // command must neither fail nor bring a web view into being.
    delegate = std::make_shared<AppDelegate>(desktop);
    delegate->performMenuAction(commandItem("save"));
    EXPECT_EQ(desktop.webView, nullptr);
}

// ---- Validation -----------------------------------------------------------------------------

struct Expect {
    bool enabled;
    std::optional<bool> checked;  // nothing: the check mark is left alone
};

// An empty object, not a null value; states that are no object at all have a test of their own
// below.
const Json kNoState = Json::object();
// Carries a board, a view and a reveal category but no open workspace, to show that these alone
// enable nothing while the check marks still follow them.
const Json kHome = {{"inWorkspace", false}, {"board", true}, {"view", "beats"}, {"dna", {{"chars", true}}}};
// The four reveal entries cover a true, a false, a text and a number; only the first may set a
// check mark.
const Json kBoard = {{"inWorkspace", true},
                     {"board", true},
                     {"view", "board"},
                     {"dna", {{"chars", true}, {"props", false}, {"moments", "true"}, {"comments", 1}}}};
const Json kDesk = {{"inWorkspace", true}, {"board", false}, {"view", "notes"}};
// No menu item is called "view:overview". The rows below expect this view to check "view:beats"
// and leave the other view items off.
const Json kOverview = {{"inWorkspace", true}, {"board", true}, {"view", "overview"}};
const Json kWrongTypes = {{"inWorkspace", "yes"}, {"board", 1}, {"view", 3}, {"dna", {true}}};

TEST(MenuValidation, FollowsThePageState) {
    // An empty second value in a row means that no check state is given, which differs from false.
    // Board commands need both workspace and board: "tl:merge-next" is off on the desk state,
    // where "save" is on. An identifier outside the known ones, such as "anything-else", is
    // treated like a project command and stays off without a workspace.
    struct Case {
        const char* name;
        const Json& state;
        const char* id;
        Expect expect;
    } cases[] = {
        // Always available.
        {"no state", kNoState, "about", {true, {}}},
        {"no state", kNoState, "settings", {true, {}}},
        {"no state", kNoState, "select-all", {true, {}}},
        {"no state", kNoState, "help:open", {true, {}}},
        {"no state", kNoState, "help:shortcuts", {true, {}}},
        {"no state", kNoState, "release-notes", {true, {}}},
        {"no state", kNoState, "site", {true, {}}},
        // Project commands need a workspace.
        {"no state", kNoState, "projects", {false, {}}},
        {"no state", kNoState, "save", {false, {}}},
        {"no state", kNoState, "undo", {false, {}}},
        {"no state", kNoState, "export:producer", {false, {}}},
        {"no state", kNoState, "view:beats", {false, false}},
        {"no state", kNoState, "dna:chars", {false, false}},
        {"no state", kNoState, "tl:zoom-in", {false, {}}},
        {"home", kHome, "save", {false, {}}},
        {"home", kHome, "view:beats", {false, true}},
        {"home", kHome, "dna:chars", {false, true}},
        {"home", kHome, "tl:split", {false, {}}},
        {"board", kBoard, "save", {true, {}}},
        {"board", kBoard, "print", {true, {}}},
        {"board", kBoard, "redo", {true, {}}},
        {"board", kBoard, "find", {true, {}}},
        {"board", kBoard, "present", {true, {}}},
        {"board", kBoard, "export:fdx", {true, {}}},
        {"board", kBoard, "tl:new-scene", {true, {}}},
        {"board", kBoard, "swap-panels", {true, {}}},
        {"board", kBoard, "focus-editor", {true, {}}},
        // Check marks of the views and the reveal categories.
        {"board", kBoard, "view:board", {true, true}},
        {"board", kBoard, "view:beats", {true, false}},
        {"board", kBoard, "view:summary", {true, false}},
        {"board", kBoard, "dna:chars", {true, true}},
        {"board", kBoard, "dna:props", {true, false}},
        {"board", kBoard, "dna:moments", {true, false}},   // text "true" is not a Boolean
        {"board", kBoard, "dna:comments", {true, false}},  // nor is a number
        {"overview", kOverview, "view:beats", {true, true}},
        {"overview", kOverview, "view:summary", {true, false}},
        {"overview", kOverview, "view:board", {true, false}},
        {"overview", kOverview, "view:list", {true, false}},
        {"overview", kOverview, "view:breakdown", {true, false}},
        {"overview", kOverview, "view:notes", {true, false}},
        // Workspace without the board: board commands off, the rest on.
        {"desk", kDesk, "tl:merge-next", {false, {}}},
        {"desk", kDesk, "tl:zoom-fit", {false, {}}},
        {"desk", kDesk, "swap-panels", {false, {}}},
        {"desk", kDesk, "focus-editor", {false, {}}},
        {"desk", kDesk, "dna:chars", {false, false}},
        {"desk", kDesk, "view:notes", {true, true}},
        {"desk", kDesk, "export:script", {true, {}}},
        {"desk", kDesk, "save", {true, {}}},
        // Values of the wrong type count as missing.
        {"wrong types", kWrongTypes, "save", {false, {}}},
        {"wrong types", kWrongTypes, "view:beats", {false, false}},
        {"wrong types", kWrongTypes, "dna:chars", {false, false}},
        // Identifiers by family, as the page may add them.
        {"board", kBoard, "helpdesk", {true, {}}},
        {"board", kBoard, "view:", {true, false}},
        {"no state", kNoState, "anything-else", {false, {}}},
    };
    for (const auto& c : cases) {
        // The last two arguments, title-bar mode and full screen, stay fixed because no row here
        // is the title-bar item.
        auto got = validateMenuItem(commandItem(c.id), c.state, true, false);
        EXPECT_EQ(got.enabled, c.expect.enabled) << c.name << " / " << c.id;
        // Compares optionals: an unset value equals only an unset one, so a row with false demands
        // an explicit "off" and a row without a value demands that none is given.
        EXPECT_EQ(got.stateOn, c.expect.checked) << c.name << " / " << c.id;
    }
}

TEST(MenuValidation, StateThatIsNotAnObjectCountsAsNone) {
    // A null, a list and a bare text. The text equals a key the validation looks for, and must
    // still not pass for a state with that key.
    for (const Json& state : {Json(), Json::array({1}), Json("inWorkspace")}) {
        EXPECT_FALSE(validateMenuItem(commandItem("save"), state, true, false).enabled);
        EXPECT_TRUE(validateMenuItem(commandItem("about"), state, true, false).enabled);
    }
}

TEST(MenuValidation, TitleBarItemFollowsTheModeAndFullScreen) {
    MenuItem titleBar = commandItem("titlebar");
    titleBar.action = "toggleTitleBar:";
    // The two inputs act separately: full screen decides only whether the item is enabled, the
    // mode only whether it is checked. The empty state shows that no workspace is needed.
    struct Case {
        bool quorTitleBar, fullScreen;
        Expect expect;
    } cases[] = {
        {true, false, {true, true}},
        {false, false, {true, false}},
        {true, true, {false, true}},
        {false, true, {false, false}},
    };
    for (const auto& c : cases) {
        auto got = validateMenuItem(titleBar, kNoState, c.quorTitleBar, c.fullScreen);
        // Prints the two flags as digits, so "10" stands for the app's own title bar outside full
        // screen.
        EXPECT_EQ(got.enabled, c.expect.enabled) << c.quorTitleBar << c.fullScreen;
        EXPECT_EQ(got.stateOn, c.expect.checked) << c.quorTitleBar << c.fullScreen;
    }
}

TEST(MenuValidation, ItemsWithoutIdentifierAreEnabledAndUntouched) {
    MenuItem updates;
    updates.action = "checkForUpdatesMenu:";
    updates.targetIsDelegate = true;
    // Full screen is on and the page has sent nothing, and neither may matter for an item without
    // an identifier.
    auto got = validateMenuItem(updates, kNoState, true, true);
    EXPECT_TRUE(got.enabled);
    EXPECT_FALSE(got.stateOn.has_value());
}

class MenuValidationThroughTheDelegate : public CoreTest {
protected:
    // Every delegate-targeted item of the installed bar, by identifier ("updates" for the one
    // without).
    std::map<std::string, MenuValidation> validateAll() {
        std::map<std::string, MenuValidation> results;
        // A std::function, because the lambda calls itself by name, which one declared with auto
        // could not do.
        std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
            for (const auto& item : items) {
                // Asks the target that was installed with the bar, as the desktop would. Results
                // are kept by identifier, so two items sharing one would leave a single entry and
                // lower the count.
                if (item.targetIsDelegate)
                    results[item.representedObject.value_or("updates")] =
                        desktop.menuTarget->validateMenuItem(item);
                // Outside the condition on purpose: the parents of the submenus do not target the
                // delegate, but their items do.
                walk(item.submenu);
            }
        };
        for (const auto& menu : desktop.menus) walk(menu.items);
        return results;
    }
};

TEST_F(MenuValidationThroughTheDelegate, BeforeAnyStateOnlyTheAlwaysItemsAreEnabled) {
    launch();
    const std::set<std::string> always = {"about",          "settings",      "select-all",
                                          "help:open",      "help:shortcuts", "release-notes",
                                          "site",           "updates",        "titlebar"};
    auto results = validateAll();
    // Made up of 3 items in the application menu, 3 in File, 4 in Edit and 12 in its submenu, 8 in
    // View and 4 in its submenu, 10 in Export, 2 in Window and 4 in Help. A new delegate item
    // changes this number, and the nine names above if it needs no workspace.
    EXPECT_EQ(results.size(), 50u);
    for (const auto& [id, v] : results) {
        EXPECT_EQ(v.enabled, always.count(id) == 1) << id;
        // rfind with position 0 can match only at the start, so this asks for the prefix. Such
        // items must report an explicit "off" from the beginning; an unset state would fail.
        if (id.rfind("view:", 0) == 0 || id.rfind("dna:", 0) == 0) {
            EXPECT_EQ(v.stateOn, false) << id;
        }
    }
}

TEST_F(MenuValidationThroughTheDelegate, ReadsTheLatestStateAndTheWindow) {
    launch();
    // A workspace without the board: exports are on, timeline and reveal items off. The queue has
    // to run before validating, or the delegate may not have seen the message yet.
    page().post("cvShell", {{"type", "state"}, {"inWorkspace", true}, {"board", false}, {"view", "overview"}});
    desktop.runUntilIdle();
    auto results = validateAll();
    EXPECT_TRUE(results["export:production"].enabled);
    EXPECT_TRUE(results["view:summary"].enabled);
    EXPECT_FALSE(results["tl:split"].enabled);
    EXPECT_FALSE(results["dna:props"].enabled);
    EXPECT_EQ(results["view:beats"].stateOn, true);
    EXPECT_EQ(results["view:summary"].stateOn, false);
    EXPECT_TRUE(results["titlebar"].enabled);

    // Full screen and title-bar mode are not part of the page's message. They are set directly on
    // the window and the delegate, and validation has to read them at the time it is asked.
    desktop.window->fullScreen = true;
    delegate->quorTitleBar = false;
    page().post("cvShell", {{"type", "state"}, {"inWorkspace", true}, {"board", true}, {"view", "list"}});
    desktop.runUntilIdle();
    // The map is a snapshot, so it has to be taken again after the new state. "view:beats" is now
    // off because the view is no longer the overview.
    results = validateAll();
    EXPECT_TRUE(results["tl:split"].enabled);
    EXPECT_EQ(results["view:list"].stateOn, true);
    EXPECT_EQ(results["view:beats"].stateOn, false);
    EXPECT_FALSE(results["titlebar"].enabled) << "no title bar to switch in full screen";
    EXPECT_EQ(results["titlebar"].stateOn, false);
}

}  // namespace
}  // namespace quor::testing
