/*
 * Describes the whole main menu as a table of menus and items. buildMainMenuTable makes one
 * factory from the labels and passes it to a builder for each menu, then returns the results in
 * order. The builders give the factory an identifier, a default title and, where there is one, a
 * key. Items come in three kinds: commands known by identifier alone, standard items and delegate
 * actions that also name a selector. Apart from the labels, the title bar setting is the only
 * input, and only the View menu uses it.
 */
#include "menus/main_menu.h"

#include "menus/menu_items.h"

#ifndef QUOR_SITE_DOMAIN
// Used only when the build has not already defined the macro. A replacement must be a string
// literal too, since makerSiteDomain returns it as a const char*.
#define QUOR_SITE_DOMAIN "plotloom.app"
#endif

namespace quor {

// An empty label counts as a missing one, so a blank translation cannot leave a menu without a
// title: for "file" mapped to "", the default "File" is returned.
std::string menuLabel(const Labels& labels, const std::string& key,
                      const std::string& defaultTitle) {
    auto it = labels.find(key);
    if (it == labels.end() || it->second.empty()) return defaultTitle;
    return it->second;
}

// Points to a string literal, so the result stays valid for the whole run and is not to be freed.
const char* makerSiteDomain() { return QUOR_SITE_DOMAIN; }

namespace {

constexpr std::uint32_t kShiftCommand = kModShift | kModCommand;
constexpr std::uint32_t kControlCommand = kModControl | kModCommand;
constexpr std::uint32_t kOptionCommand = kModOption | kModCommand;

// Key equivalents that are not printable characters, as the platform spells them.
const std::string kReturnKey = "\r";
const std::string kDeleteKey = "\b";
// The arrows are code points from Unicode's private use area, so they cannot clash with a
// character somebody types.
const std::string kLeftArrowKey = "\uF702";
const std::string kRightArrowKey = "\uF703";

// Hide and Hide Others share "h" and differ only in modifiers: the second passes its own, the
// first takes the factory's default. The same pattern recurs across the menus, with "s" for Save
// and Split, "z" for Undo and Redo, "m" for Minimize and the marker, and "f" for Find and full
// screen. Before giving an item a key, look through every builder, the timeline submenu included.
Menu applicationMenu(const MenuItemFactory& make) {
    return {"",
            {
                make.command("about", "About Quor"),
                make.delegateAction("updates", "Check for Updates\u2026", "checkForUpdatesMenu:"),
                separator(),
                make.command("settings", "Settings\u2026", ","),
                separator(),
                make.standard("hide", "Hide Quor", "hide:", "h"),
                make.standard("hideOthers", "Hide Others", "hideOtherApplications:", "h",
                              kOptionCommand),
                make.standard("showAll", "Show All", "unhideAllApplications:"),
                separator(),
                make.standard("quit", "Quit Quor", "terminate:", "q"),
            },
            Menu::Role::Application};
}

Menu fileMenu(const MenuItemFactory& make) {
    return {make.label("file", "File"),
            {
                make.command("projects", "Projects Home", "o", kShiftCommand),
                separator(),
                make.command("save", "Save", "s"),
                separator(),
                make.command("print", "Print the script\u2026", "p"),
                separator(),
                make.standard("close", "Close", "performClose:", "w"),
            }};
}

// Returns a single item that holds the whole list, so editMenu can place it like any other entry.
// "0" is free for fitting the film because the View menu numbers its views from 1.
MenuItem timelineSubmenu(const MenuItemFactory& make) {
    return make.submenu("timeline", "Timeline",
                        {
                            make.command("tl:new-scene", "New Scene", kReturnKey),
                            make.command("tl:new-sequence", "New Sequence", kReturnKey,
                                         kShiftCommand),
                            make.command("tl:split", "Split sequence at the playhead", "s",
                                         kShiftCommand),
                            make.command("tl:duplicate", "Duplicate scene", "d"),
                            make.command("tl:merge-next", "Merge with next scene"),
                            separator(),
                            make.command("tl:move-left", "Move scene left", kLeftArrowKey),
                            make.command("tl:move-right", "Move scene right", kRightArrowKey),
                            make.command("tl:marker", "Add a marker", "m", kShiftCommand),
                            make.command("tl:trash", "Move scene to trash", kDeleteKey),
                            separator(),
                            make.command("tl:zoom-in", "Zoom in", "="),
                            make.command("tl:zoom-out", "Zoom out", "-"),
                            make.command("tl:zoom-fit", "Fit the whole film", "0"),
                        });
}

// Undo and Redo are the page's own commands; Cut, Copy and Paste are the platform's text
// actions, which reach the web view as the focused widget.
Menu editMenu(const MenuItemFactory& make) {
    // Select All is a command, like Undo and Redo, and not a platform text action like its
    // neighbours Cut, Copy and Paste.
    return {make.label("edit", "Edit"),
            {
                make.command("undo", "Undo", "z"),
                make.command("redo", "Redo", "z", kShiftCommand),
                separator(),
                make.standard("cut", "Cut", "cut:", "x"),
                make.standard("copy", "Copy", "copy:", "c"),
                make.standard("paste", "Paste", "paste:", "v"),
                make.command("select-all", "Select All", "a"),
                separator(),
                make.command("find", "Find & Replace\u2026", "f"),
                separator(),
                timelineSubmenu(make),
            }};
}

Menu viewMenu(const MenuItemFactory& make, bool quorTitleBar) {
    // The order here decides the shortcuts as well as the positions: "view:summary" gets "1" and
    // "view:notes" gets "6". Inserting a view renumbers those after it, and a tenth would get the
    // two-character key "10".
    static const std::pair<const char*, const char*> kViews[] = {
        {"view:summary", "Project Info"},   {"view:board", "Timeline & Editor"},
        {"view:beats", "Beats & Structure"}, {"view:list", "Scenes List"},
        {"view:breakdown", "Breakdown"},     {"view:notes", "Journal"},
    };
    static const std::pair<const char*, const char*> kRevealCategories[] = {
        {"dna:chars", "Characters"},
        {"dna:props", "Props"},
        {"dna:moments", "Key moments"},
        {"dna:comments", "Comments"},
    };

    Menu menu{make.label("view", "View"), {}};
    int n = 0;
    // n is raised before it is used, so numbering starts at 1.
    for (const auto& [key, title] : kViews) menu.items.push_back(make.command(key, title, std::to_string(++n)));
    menu.items.push_back(separator());
    menu.items.push_back(make.command("present", "Present\u2026"));
    menu.items.push_back(separator());
    std::vector<MenuItem> reveal;
    for (const auto& [key, title] : kRevealCategories) reveal.push_back(make.command(key, title));
    menu.items.push_back(make.submenu("dna", "Reveal in the script", std::move(reveal)));
    menu.items.push_back(separator());
    menu.items.push_back(
        make.standard("fullscreen", "Enter Full Screen", "toggleFullScreen:", "f", kControlCommand));
    // The factory call does not cover the represented object or the check mark, so both are set on
    // the item before it is moved into the menu. The mark shows the setting as it was when the
    // table was built.
    MenuItem titleBar = make.delegateAction("titlebar", "Quor Title Bar", "toggleTitleBar:");
    titleBar.representedObject = "titlebar";
    titleBar.stateOn = quorTitleBar;
    menu.items.push_back(std::move(titleBar));
    return menu;
}

// The producer export is built ahead of the list because its alternate flag has to be set before
// it is moved in. In AppKit's convention, which the selector names in these menus follow, an
// alternate stands in for the item just before it while its modifier is held. It should therefore
// stay directly after "export:production", and like that item it has no key of its own.
Menu exportMenu(const MenuItemFactory& make) {
    MenuItem producer = make.command("export:producer", "Export to Corvane PROD (CV/02)\u2026", "",
                                     kModOption);
    producer.alternate = true;
    return {make.label("export", "Export"),
            {
                make.command("export:script", "Export script (PDF)\u2026"),
                make.command("export:fountain", "Export screenplay (.fountain)"),
                make.command("export:fdx", "Export Final Draft (.fdx)"),
                separator(),
                make.command("export:beats", "Export beats (PDF)\u2026"),
                make.command("export:breakdown", "Export breakdown (PDF)\u2026"),
                make.command("export:production", "Export production read (PDF)\u2026"),
                std::move(producer),
                make.command("export:summaries", "Export summaries (PDF)\u2026"),
                separator(),
                make.command("export:backup", "Export a backup copy (.vell)"),
                make.command("export:encrypted", "Export an encrypted copy (.vellx)"),
            }};
}

// The role marks this menu for the platform, as it does for the application and Help menus. The
// other builders give no role and leave the default.
Menu windowMenu(const MenuItemFactory& make) {
    return {make.label("window", "Window"),
            {
                make.standard("minimize", "Minimize", "miniaturize:", "m"),
                make.standard("zoom", "Zoom", "performZoom:"),
                separator(),
                make.command("swap-panels", "Swap editor & timeline"),
                make.command("focus-editor", "Focus on the editor"),
                separator(),
                make.standard("bringAll", "Bring All to Front", "arrangeInFront:"),
            },
            Menu::Role::Windows};
}

Menu helpMenu(const MenuItemFactory& make) {
    return {make.label("help", "Help"),
            {
                make.command("help:open", "Quor Help", "?"),
                make.command("help:shortcuts", "Keyboard Shortcuts"),
                separator(),
                make.command("release-notes", "What\u2019s new"),
                make.command("site", makerSiteDomain()),
            },
            Menu::Role::Help};
}

}  // namespace

// The order of the calls is the order of the menus. Nothing that changes is kept between calls, so
// new labels or a changed title bar setting appear only in a table built afterwards.
std::vector<Menu> buildMainMenuTable(const Labels& labels, bool quorTitleBar) {
    const MenuItemFactory make{labels};
    std::vector<Menu> menus;
    menus.push_back(applicationMenu(make));
    menus.push_back(fileMenu(make));
    menus.push_back(editMenu(make));
    menus.push_back(viewMenu(make, quorTitleBar));
    menus.push_back(exportMenu(make));
    menus.push_back(windowMenu(make));
    menus.push_back(helpMenu(make));
    return menus;
}

}  // namespace quor
