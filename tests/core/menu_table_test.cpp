// The menu bar as the page and the user see it: every menu, item, shortcut, identifier and
// default title, and the page's labels replacing titles.
#include "fixture.h"
#include "menus/main_menu.h"

namespace quor::testing {
namespace {

// Gives keys that cannot be seen in print a name, so that the expected tables stay readable. An
// empty key, meaning no shortcut, becomes a dash, and other keys stand for themselves.
std::string keyName(const std::string& key) {
    if (key.empty()) return "—";
    if (key == "\r") return "Return";
    if (key == "\b") return "Delete";
    // These two code points lie in the private use area, where AppKit puts its function keys, so
    // they have no printable form.
    if (key == "\uF702") return "Left";
    if (key == "\uF703") return "Right";
    return key;
}

// Names the bits in a fixed order, whatever their numeric values, so one mask always gives one
// text: Option and Command together read "Option+Command". The expected lines must keep that
// order.
std::string maskName(std::uint32_t mask) {
    std::string name;
    auto add = [&](std::uint32_t bit, const char* text) {
        if (!(mask & bit)) return;
        if (!name.empty()) name += "+";
        name += text;
    };
    add(kModShift, "Shift");
    add(kModControl, "Control");
    add(kModOption, "Option");
    add(kModCommand, "Command");
    // Any bit beyond the four known ones leaves a "+?" in the line, so a stray flag breaks the
    // comparison and does not go unseen.
    if (mask & ~std::uint32_t(kModShift | kModControl | kModOption | kModCommand)) name += "+?";
    return name.empty() ? "none" : name;
}

// One line per item, in the columns of the menu tables: title | action | key | modifiers |
// target/represented object, then flags.
std::string describe(const MenuItem& item) {
    // Returns before the other fields are read, so a separator is compared by its kind alone.
    if (item.kind == MenuItem::Kind::Separator) return "---";
    std::string line = item.title + " | " + (item.action.empty() ? "none" : item.action) + " | " +
                       keyName(item.keyEquivalent) + " | " + maskName(item.modifiers) + " | ";
    // An identifier on an item that does not target the delegate is written with "?/". No expected
    // line contains that, so such an item fails the test.
    if (item.targetIsDelegate)
        line += "delegate/" + item.representedObject.value_or("—");
    else
        line += item.representedObject ? "?/" + *item.representedObject : "—";
    // Flags are added only when set. Most lines stay short, and an unexpected flag still changes
    // the text.
    if (item.alternate) line += " | alternate";
    if (item.stateOn) line += " | on";
    // Names the submenu but does not list its items; the test compares those separately.
    if (!item.submenu.empty()) line += " > " + item.submenuTitle;
    return line;
}

// A list of lines lets a failed comparison show which entries differ, which a comparison of the
// items themselves would not put into words.
std::vector<std::string> describe(const std::vector<MenuItem>& items) {
    std::vector<std::string> lines;
    for (const auto& item : items) lines.push_back(describe(item));
    return lines;
}

// Returns a reference into the list it is given, so the menus must outlive its use. A missing
// title is recorded as a failure and an empty static item returned, which keeps the reference
// valid and lets the test run on.
const MenuItem& itemTitled(const std::vector<MenuItem>& items, const std::string& title) {
    for (const auto& item : items)
        if (item.title == title) return item;
    ADD_FAILURE() << "no item " << title;
    static const MenuItem none;
    return none;
}

using Lines = std::vector<std::string>;

TEST(MainMenuTable, HasEveryMenuItemAndShortcutInOrder) {
    const auto menus = buildMainMenuTable({}, true);
    // Stops the test here if the number is wrong, because the loop and the lookups below index the
    // menus without checking.
    ASSERT_EQ(menus.size(), 7u);

    struct Expected {
        const char* title;
        Menu::Role role;
        Lines items;
    };
    // Taken from the program, so the last line of the Help menu follows the domain and does not
    // repeat it.
    const std::string site = makerSiteDomain();
    // The modifier column shows the item's mask even where there is no key, which is why "Command"
    // stands beside a dash. The item marked "alternate" comes right after the production export
    // and differs from it in its modifier, Option in place of Command; AppKit relies on this
    // neighbourhood to swap the two.
    const Expected expected[] = {
        {"", Menu::Role::Application,
         {"About Quor | menuCommand: | — | Command | delegate/about",
          "Check for Updates… | checkForUpdatesMenu: | — | Command | delegate/—",
          "---",
          "Settings… | menuCommand: | , | Command | delegate/settings",
          "---",
          "Hide Quor | hide: | h | Command | —",
          "Hide Others | hideOtherApplications: | h | Option+Command | —",
          "Show All | unhideAllApplications: | — | Command | —",
          "---",
          "Quit Quor | terminate: | q | Command | —"}},
        {"File", Menu::Role::Plain,
         {"Projects Home | menuCommand: | o | Shift+Command | delegate/projects",
          "---",
          "Save | menuCommand: | s | Command | delegate/save",
          "---",
          "Print the script… | menuCommand: | p | Command | delegate/print",
          "---",
          "Close | performClose: | w | Command | —"}},
        {"Edit", Menu::Role::Plain,
         {"Undo | menuCommand: | z | Command | delegate/undo",
          "Redo | menuCommand: | z | Shift+Command | delegate/redo",
          "---",
          "Cut | cut: | x | Command | —",
          "Copy | copy: | c | Command | —",
          "Paste | paste: | v | Command | —",
          "Select All | menuCommand: | a | Command | delegate/select-all",
          "---",
          "Find & Replace… | menuCommand: | f | Command | delegate/find",
          "---",
          "Timeline | none | — | Command | — > Timeline"}},
        {"View", Menu::Role::Plain,
         {"Project Info | menuCommand: | 1 | Command | delegate/view:summary",
          "Timeline & Editor | menuCommand: | 2 | Command | delegate/view:board",
          "Beats & Structure | menuCommand: | 3 | Command | delegate/view:beats",
          "Scenes List | menuCommand: | 4 | Command | delegate/view:list",
          "Breakdown | menuCommand: | 5 | Command | delegate/view:breakdown",
          "Journal | menuCommand: | 6 | Command | delegate/view:notes",
          "---",
          "Present… | menuCommand: | — | Command | delegate/present",
          "---",
          "Reveal in the script | none | — | Command | — > Reveal in the script",
          "---",
          "Enter Full Screen | toggleFullScreen: | f | Control+Command | —",
          "Quor Title Bar | toggleTitleBar: | — | Command | delegate/titlebar | on"}},
        {"Export", Menu::Role::Plain,
         {"Export script (PDF)… | menuCommand: | — | Command | delegate/export:script",
          "Export screenplay (.fountain) | menuCommand: | — | Command | delegate/export:fountain",
          "Export Final Draft (.fdx) | menuCommand: | — | Command | delegate/export:fdx",
          "---",
          "Export beats (PDF)… | menuCommand: | — | Command | delegate/export:beats",
          "Export breakdown (PDF)… | menuCommand: | — | Command | delegate/export:breakdown",
          "Export production read (PDF)… | menuCommand: | — | Command | delegate/export:production",
          "Export to Corvane PROD (CV/02)… | menuCommand: | — | Option | delegate/export:producer | alternate",
          "Export summaries (PDF)… | menuCommand: | — | Command | delegate/export:summaries",
          "---",
          "Export a backup copy (.vell) | menuCommand: | — | Command | delegate/export:backup",
          "Export an encrypted copy (.vellx) | menuCommand: | — | Command | delegate/export:encrypted"}},
        {"Window", Menu::Role::Windows,
         {"Minimize | miniaturize: | m | Command | —",
          "Zoom | performZoom: | — | Command | —",
          "---",
          "Swap editor & timeline | menuCommand: | — | Command | delegate/swap-panels",
          "Focus on the editor | menuCommand: | — | Command | delegate/focus-editor",
          "---",
          "Bring All to Front | arrangeInFront: | — | Command | —"}},
        {"Help", Menu::Role::Help,
         {"Quor Help | menuCommand: | ? | Command | delegate/help:open",
          "Keyboard Shortcuts | menuCommand: | — | Command | delegate/help:shortcuts",
          "---",
          "What’s new | menuCommand: | — | Command | delegate/release-notes",
          site + " | menuCommand: | — | Command | delegate/site"}},
    };
    for (std::size_t i = 0; i < 7; ++i) {
        // Adds the menu's title to each failure in this round; for the application menu it is
        // empty.
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(menus[i].title, expected[i].title);
        EXPECT_EQ(menus[i].role, expected[i].role);
        EXPECT_EQ(describe(menus[i].items), expected[i].items);
    }

    // Finds the parent by its default title, which works because the table was built without
    // labels.
    EXPECT_EQ(describe(itemTitled(menus[2].items, "Timeline").submenu),
              (Lines{"New Scene | menuCommand: | Return | Command | delegate/tl:new-scene",
                     "New Sequence | menuCommand: | Return | Shift+Command | delegate/tl:new-sequence",
                     "Split sequence at the playhead | menuCommand: | s | Shift+Command | delegate/tl:split",
                     "Duplicate scene | menuCommand: | d | Command | delegate/tl:duplicate",
                     "Merge with next scene | menuCommand: | — | Command | delegate/tl:merge-next",
                     "---",
                     "Move scene left | menuCommand: | Left | Command | delegate/tl:move-left",
                     "Move scene right | menuCommand: | Right | Command | delegate/tl:move-right",
                     "Add a marker | menuCommand: | m | Shift+Command | delegate/tl:marker",
                     "Move scene to trash | menuCommand: | Delete | Command | delegate/tl:trash",
                     "---",
                     "Zoom in | menuCommand: | = | Command | delegate/tl:zoom-in",
                     "Zoom out | menuCommand: | - | Command | delegate/tl:zoom-out",
                     "Fit the whole film | menuCommand: | 0 | Command | delegate/tl:zoom-fit"}));
    EXPECT_EQ(describe(itemTitled(menus[3].items, "Reveal in the script").submenu),
              (Lines{"Characters | menuCommand: | — | Command | delegate/dna:chars",
                     "Props | menuCommand: | — | Command | delegate/dna:props",
                     "Key moments | menuCommand: | — | Command | delegate/dna:moments",
                     "Comments | menuCommand: | — | Command | delegate/dna:comments"}));
}

TEST(MainMenuTable, SpecialCharactersAreSingleCodePoints) {
    // Built with the title-bar mode off, the opposite of the test above, for the check in the last
    // line.
    const auto menus = buildMainMenuTable({}, false);
    // Spelled as bytes so that the check does not depend on how an editor saved the character: E2
    // 80 A6 is U+2026, one ellipsis and not three full stops.
    EXPECT_EQ(menus[0].items[1].title, "Check for Updates\xE2\x80\xA6");
    EXPECT_EQ(menus[6].items[3].title, "What\xE2\x80\x99s new");
    // The last item of the Edit menu is the Timeline parent. The indexes below count separators
    // too: 0 is the new scene, 5 a separator, 6 and 7 the moves, 9 the trash.
    const auto& timeline = menus[2].items.back().submenu;
    EXPECT_EQ(timeline[0].keyEquivalent, std::string(1, '\x0D'));
    EXPECT_EQ(timeline[9].keyEquivalent, std::string(1, '\x08'));
    EXPECT_EQ(timeline[6].keyEquivalent, "\xEF\x9C\x82");  // U+F702
    EXPECT_EQ(timeline[7].keyEquivalent, "\xEF\x9C\x83");  // U+F703
    EXPECT_FALSE(menus[3].items.back().stateOn) << "title-bar item follows quorTitleBar";
}

// Every visible title, in bar order, with its label key: top-level titles, items, submenu
// parents, then the submenus' items.
Lines allTitles(const std::vector<Menu>& menus) {
    Lines titles;
    std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
        for (const auto& item : items) {
            // Separators have no title to label and would only shift the list against the keys.
            if (item.kind == MenuItem::Kind::Separator) continue;
            titles.push_back(item.title);
            if (!item.submenu.empty()) {
                // The parent item and its submenu hold a title each, so both are listed. That is
                // why "timeline" and "dna" appear twice in a row in the table of keys.
                titles.push_back(item.submenuTitle);
                walk(item.submenu);
            }
        }
    };
    for (const auto& menu : menus) {
        titles.push_back(menu.title);
        walk(menu.items);
    }
    return titles;
}

// Position for position the counterpart of allTitles(), including the doubled keys. An item added
// to the bar or moved needs the same change here. The empty first entry stands for the application
// menu, which has no label key.
const Lines kKeysInBarOrder = {
    "", "about", "updates", "settings", "hide", "hideOthers", "showAll", "quit",
    "file", "projects", "save", "print", "close",
    "edit", "undo", "redo", "cut", "copy", "paste", "select-all", "find", "timeline", "timeline",
    "tl:new-scene", "tl:new-sequence", "tl:split", "tl:duplicate", "tl:merge-next", "tl:move-left",
    "tl:move-right", "tl:marker", "tl:trash", "tl:zoom-in", "tl:zoom-out", "tl:zoom-fit",
    "view", "view:summary", "view:board", "view:beats", "view:list", "view:breakdown", "view:notes",
    "present", "dna", "dna", "dna:chars", "dna:props", "dna:moments", "dna:comments",
    "fullscreen", "titlebar",
    "export", "export:script", "export:fountain", "export:fdx", "export:beats", "export:breakdown",
    "export:production", "export:producer", "export:summaries", "export:backup", "export:encrypted",
    "window", "minimize", "zoom", "swap-panels", "focus-editor", "bringAll",
    "help", "help:open", "help:shortcuts", "release-notes", "site",
};

TEST(MainMenuLabels, EveryTitleComesFromItsLabelKey) {
    // Each label is its own key in angle brackets, so "save" becomes "<save>". An item that reads
    // a wrong key then shows which one it took.
    Labels labels;
    for (const auto& key : kKeysInBarOrder)
        if (!key.empty()) labels[key] = "<" + key + ">";
    Lines expected;
    // Goes through the same list again, so a doubled key is expected twice although the label
    // table holds it once.
    for (const auto& key : kKeysInBarOrder) expected.push_back(key.empty() ? "" : "<" + key + ">");
    EXPECT_EQ(allTitles(buildMainMenuTable(labels, true)), expected)
        << "the application menu stays untitled";
}

TEST(MainMenuLabels, EmptyAndUnknownEntriesLeaveTheDefaults) {
    const auto defaults = allTitles(buildMainMenuTable({}, true));
    // Three keys that must match nothing: one unknown, one that differs from a real key only in
    // case, and one that is just the beginning of several. The loop below then gives each real key
    // an empty text, which has to count as no label.
    Labels labels{{"unknown", "Nope"}, {"Save", "Wrong case"}, {"view:", "Nope"}};
    for (const auto& key : kKeysInBarOrder) labels[key] = "";
    EXPECT_EQ(allTitles(buildMainMenuTable(labels, true)), defaults);

    // The same rule on the lookup itself: a text wins, while an empty or missing entry gives the
    // default.
    EXPECT_EQ(menuLabel({{"save", "Sichern"}}, "save", "Save"), "Sichern");
    EXPECT_EQ(menuLabel({{"save", ""}}, "save", "Save"), "Save");
    EXPECT_EQ(menuLabel({}, "save", "Save"), "Save");
}

class MenuRebuild : public CoreTest {
protected:
    // Sends the labels inside a state message, the way the page does, and drains the queue, so the
    // bar can be read as soon as this returns.
    void postLabels(const Json& labels) {
        page().post("cvShell", {{"type", "state"}, {"labels", labels}});
        desktop.runUntilIdle();
    }
    // File is the second menu, and Save its third entry, after Projects Home and a separator. at()
    // throws if the bar has a different shape.
    std::string saveTitle() { return desktop.menus.at(1).items.at(2).title; }
    // Reads the mark stored in the table when the bar was built, not the one validation would give
    // now.
    bool titleBarChecked() { return desktop.menus.at(3).items.back().stateOn; }
};

TEST_F(MenuRebuild, OnlyAChangedLabelTableRebuildsTheBar) {
    launch();
    // The counts below build on this first one, so the test stops if it differs.
    ASSERT_EQ(desktop.menuBuilds, 1) << "built at start-up";
    EXPECT_EQ(desktop.menuTarget, delegate.get());
    EXPECT_EQ(saveTitle(), "Save");

    postLabels(Json::object());
    EXPECT_EQ(desktop.menuBuilds, 1) << "empty table equals the start-up table";

    // Two labels change in one message and the bar is built once for both, taking the count from 1
    // to 2.
    postLabels({{"save", "Sichern"}, {"file", "Ablage"}});
    EXPECT_EQ(desktop.menuBuilds, 2);
    EXPECT_EQ(saveTitle(), "Sichern");
    EXPECT_EQ(desktop.menus.at(1).title, "Ablage");

    postLabels({{"file", "Ablage"}, {"save", "Sichern"}});
    EXPECT_EQ(desktop.menuBuilds, 2) << "same table, other order";

    // Setting the mode does not touch the bar by itself; the next rebuild picks it up.
    delegate->quorTitleBar = false;
    postLabels({{"save", "Enregistrer"}});
    EXPECT_EQ(desktop.menuBuilds, 3);
    EXPECT_EQ(saveTitle(), "Enregistrer");
    // The new table replaces the old one and is not merged with it: "file" is missing from this
    // message, so the menu falls back from "Ablage" to its default.
    EXPECT_EQ(desktop.menus.at(1).title, "File");
    EXPECT_FALSE(titleBarChecked()) << "a rebuild takes quorTitleBar as it is now";

    // The labels are sent again unchanged next to a new view. The comparison is on the label table
    // alone, so the count stays at 3.
    page().post("cvShell", {{"type", "state"}, {"labels", {{"save", "Enregistrer"}}}, {"view", "beats"}});
    desktop.runUntilIdle();
    EXPECT_EQ(desktop.menuBuilds, 3) << "other state does not rebuild";
}

}  // namespace
}  // namespace quor::testing
