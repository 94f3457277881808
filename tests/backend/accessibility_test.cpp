// What a screen reader and a keyboard-only user get of the window: its parts read over AT-SPI
// with their names, roles, states and shortcuts; the keyboard focus, which starts in the page
// and comes back to it after every menu and dialog; and the desktop's large text and reduced
// motion as the page sees them.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <thread>

#include "backend/accessibility_bus.h"
#include "backend/harness.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const fs::path kBundle = fs::path(QUOR_TEST_DATA) / "bundles" / "access";
const fs::path kFocusEdgesBundle = fs::path(QUOR_TEST_DATA) / "bundles" / "focus_edges";

// What the page reports in the window title (see the bundle's page).
struct PageView {
    bool hasFocus = false;
    std::string active, motion, contrast, command;
    int text = 0;
    int tabs = 0;  // tab characters in the page's script
};

std::optional<PageView> pageView(const Quor& quor) {
    static const std::regex format(
        R"(focus:([01]):(\S+) motion:(\S+) contrast:(\S+) text:(\d+) cmd:(\S+) tabs:(\d+))");
    std::smatch match;
    const std::string title = quor.windowTitle().value_or("");
    if (!std::regex_match(title, match, format)) return std::nullopt;
    return PageView{match[1] == "1", match[2], match[3], match[4], match[6], std::stoi(match[5]), std::stoi(match[7])};
}

class WindowForTheKeyboard : public ::testing::Test {
protected:
    // Both pages say where the focus is in the window title, starting "focus:".
    void start(const fs::path& bundle = kBundle) {
        // Where the keyboard goes when a dialog or a menu closes is the window manager's
        // decision as much as GTK's: the tests have one, as every desktop does.
        ASSERT_TRUE(windowManager.ready());
        quor.start({"--bundle", bundle.string()});
        ASSERT_TRUE(waitFor([&] { return quor.windowTitle().value_or("").rfind("focus:", 0) == 0; }, 60s))
            << quor.log();
        window = quor.windowId().value_or("");
        capture({"xdotool", "windowfocus", "--sync", window}, {{"DISPLAY", testDisplay()}});
    }
    void keys(const std::vector<std::string>& chords) {
        for (const auto& chord : chords) {
            capture({"xdotool", "key", "--clearmodifiers", chord}, {{"DISPLAY", testDisplay()}});
            std::this_thread::sleep_for(300ms);
        }
    }
    // Waits for the page to report what predicate wants; the last report otherwise.
    ::testing::AssertionResult pageSees(const std::function<bool(const PageView&)>& predicate) {
        if (waitFor([&] { auto v = pageView(quor); return v && predicate(*v); }, 20s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "page: " << quor.windowTitle().value_or("<no window>");
    }
    ::testing::AssertionResult pageHasFocus(bool focus = true) {
        return pageSees([&](const PageView& v) { return v.hasFocus == focus; });
    }

    WindowManager windowManager;
    Quor quor;
    std::string window;
};

class ScreenReader : public WindowForTheKeyboard {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ready()) << readFile(quor.home / "at-spi.log").value_or("");
        ASSERT_NO_FATAL_FAILURE(beforeStart());
        start();
    }
    virtual void beforeStart() {}
    // The tree once predicate holds for it (the desktop's tree follows the window's changes a
    // moment later).
    json treeWhere(const std::function<bool(const json&)>& predicate, const std::string& app = "") {
        json tree;
        waitFor([&] { return predicate(tree = bus.tree(app)); }, 20s);
        return tree;
    }
    // The menu items of the one open menu, in order.
    static std::vector<const json*> openMenuItems(const json& tree) {
        std::vector<const json*> items;
        for (const auto* menu : findNodes(tree, [](const json& n) { return n.value("role", "") == "menu"; }))
            if (hasState(*menu, "visible"))
                for (const auto* item : findNodes(*menu, [](const json& n) {
                         return n.value("role", "") == "menu item" || n.value("role", "") == "check menu item";
                     }))
                    items.push_back(item);
        return items;
    }

    AccessibilityBus bus{quor};
};

TEST_F(ScreenReader, WindowButtonsAndTheMenuBarAreNamed) {
    const json tree = treeWhere([](const json& t) { return findNode(t, "menu bar", "Menu bar") != nullptr; });
    for (const char* name : {"Close", "Minimize", "Maximize"}) {
        const json* button = findNode(tree, "push button", name);
        ASSERT_TRUE(button) << name << "\n" << tree.dump(1);
        EXPECT_TRUE(hasState(*button, "focusable")) << name;
    }
    const json* bar = findNode(tree, "menu bar", "Menu bar");
    ASSERT_TRUE(bar) << tree.dump(1);
    std::vector<std::string> menus;
    for (const auto& item : bar->value("children", json::array()))
        if (item.value("role", "") == "menu item") menus.push_back(item.value("name", ""));
    EXPECT_EQ(menus, (std::vector<std::string>{"Quor", "File", "Edit", "View", "Export", "Window", "Help"}));
    // No part of the window is read out by a GTK class name.
    EXPECT_TRUE(findNodes(tree, [](const json& n) {
                    const std::string name = n.value("name", "");
                    return name.rfind("GtkPopover", 0) == 0;
                }).empty());
}

// Each menu's items: enabled or not, checked or not, and the shortcut read beside the title.
TEST_F(ScreenReader, MenuItemsExposeTheirStateAndShortcut) {
    keys({"F10", "Right", "Right", "Right"});  // the View menu
    const json tree = treeWhere([](const json& t) { return openMenuItems(t).size() >= 8; });
    const auto items = openMenuItems(tree);
    ASSERT_GE(items.size(), 8u) << tree.dump(1);
    struct Expected {
        const char* name;
        const char* shortcut;  // "" for none
        bool enabled, checked;
    };
    // The page is in no project: the project commands are off.
    const Expected expected[] = {
        {"Project Info", "Ctrl+1", false, false},
        {"Beats & Structure", "Ctrl+3", false, false},
        {"Enter Full Screen", "F11", true, false},
        {"Quor Title Bar", "", true, true},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const json* item = nullptr;
        for (const auto* candidate : items)
            if (candidate->value("name", "") == e.name) item = candidate;
        ASSERT_TRUE(item);
        EXPECT_EQ(hasState(*item, "sensitive"), e.enabled);
        EXPECT_EQ(hasState(*item, "checked"), e.checked);
        // GTK 4.8 reads the shortcut as a second label inside the item; later GTK gives it as
        // the item's "keyshortcuts" attribute and hides the labels.
        const auto labels = labelsBelow(*item);
        const auto attributes = item->value("attributes", std::vector<std::string>{});
        const bool asAttribute = std::find(attributes.begin(), attributes.end(),
                                           std::string("keyshortcuts:") + e.shortcut) != attributes.end();
        if (labels.empty()) EXPECT_TRUE(asAttribute || !*e.shortcut) << item->dump();
        else if (*e.shortcut) EXPECT_EQ(labels, (std::vector<std::string>{e.name, e.shortcut}));
        else EXPECT_EQ(labels, (std::vector<std::string>{e.name}));
    }
    // Choosing the title bar item by the keyboard turns its check mark off.
    keys({"Escape"});
    ASSERT_TRUE(pageHasFocus());
    keys({"F10", "Right", "Right", "Right", "Up", "Return"});
    keys({"F10", "Right", "Right", "Right"});
    const json after = treeWhere([](const json& t) {
        for (const auto* item : openMenuItems(t))
            if (item->value("name", "") == "Quor Title Bar") return !hasState(*item, "checked");
        return false;
    });
    bool unchecked = false;
    for (const auto* item : openMenuItems(after))
        if (item->value("name", "") == "Quor Title Bar") unchecked = !hasState(*item, "checked");
    EXPECT_TRUE(unchecked) << after.dump(1);
}

// Every menu of the bar opened from the keyboard alone, one after the other: F10, then Right.
TEST_F(ScreenReader, EveryMenuOpensFromTheKeyboard) {
    struct Menu {
        const char* title;
        const char* first;  // its first item
        int steps;          // from the first menu: Right so many times, or Left for a negative count
    };
    // Right in a menu whose focused item opens a submenu opens the submenu ("Reveal in the
    // script" in View), so the menus after View are reached the other way round.
    const Menu menus[] = {
        {"Quor", "About Quor", 0},   {"File", "Projects Home", 1}, {"Edit", "Undo", 2},
        {"View", "Project Info", 3}, {"Export", "Export script (PDF)\u2026", -3},
        {"Window", "Minimize", -2},  {"Help", "Quor Help", -1},
    };
    // A menu's items are in the tree below its title in the bar once it has been opened.
    auto itemsOf = [](const json& tree, const std::string& menu) {
        std::vector<const json*> items;
        if (const json* bar = findNode(tree, "menu bar", "Menu bar"))
            for (const auto& title : bar->at("children"))
                if (title.value("name", "") == menu)
                    for (const auto* item : findNodes(title, [&](const json& n) {
                             return &n != &title && n.value("role", "") == "menu item";
                         }))
                        items.push_back(item);
        return items;
    };
    // Each from the page: F10 opens the first menu, the arrows walk to the others.
    for (const auto& [menu, first, steps] : menus) {
        SCOPED_TRACE(menu);
        keys({"F10"});
        for (int i = 0; i < std::abs(steps); ++i) keys({steps > 0 ? "Right" : "Left"});
        const json tree = treeWhere([&](const json& t) { return !itemsOf(t, menu).empty(); }, "quor");
        const auto items = itemsOf(tree, menu);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.front()->value("name", ""), first);
        keys({"Escape"});
        ASSERT_TRUE(pageHasFocus());
    }
}

// The page's alert is read as an alert, named by its message once, with its one button focused;
// Escape closes it and the page has the keyboard again.
TEST_F(ScreenReader, AnAlertIsAnnouncedAsAnAlert) {
    keys({"F3"});
    const json tree = treeWhere([](const json& t) { return findNode(t, "alert", "Scene saved") != nullptr; }, "quor");
    const json* alert = findNode(tree, "alert", "Scene saved");
    ASSERT_TRUE(alert) << tree.dump(1);
    const auto buttons = findNodes(*alert, [](const json& n) { return n.value("role", "") == "push button"; });
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->value("name", ""), "OK");
    EXPECT_TRUE(hasState(*buttons[0], "focused"));
    keys({"Escape"});
    EXPECT_TRUE(pageHasFocus());
    EXPECT_FALSE(windowTitledExists("Scene saved"));
}

// The Save dialog of a download and the Open dialog of a file input are read as dialogs, named
// once by their titles, with the affirmative button after Cancel; Escape cancels them and the
// page has the keyboard again.
TEST_F(ScreenReader, TheSaveAndOpenDialogsAreReadAsDialogs) {
    const struct {
        const char* key;
        const char* title;
        const char* affirmative;
    } dialogs[] = {{"F5", "Save", "Save"}, {"F6", "Open", "Open"}};
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.title);
        const auto named = [&](const json& n) {
            return n.value("name", "") == d.title && (n.value("role", "") == "dialog" || n.value("role", "") == "file chooser");
        };
        keys({d.key});
        const json tree = treeWhere([&](const json& t) { return !findNodes(t, named).empty(); }, "quor");
        const auto found = findNodes(tree, named);
        ASSERT_EQ(found.size(), 1u) << tree.dump(1);
        std::vector<std::string> buttons;
        for (const auto* button : findNodes(*found[0], [](const json& n) {
                 const std::string name = n.value("name", "");
                 return n.value("role", "") == "push button" && hasState(n, "visible") && !name.empty();
             }))
            buttons.push_back(button->value("name", ""));
        const auto cancel = std::find(buttons.begin(), buttons.end(), "Cancel");
        const auto affirmative = std::find(buttons.begin(), buttons.end(), d.affirmative);
        ASSERT_NE(cancel, buttons.end()) << tree.dump(1);
        ASSERT_NE(affirmative, buttons.end()) << tree.dump(1);
        EXPECT_LT(cancel, affirmative);
        keys({"Escape"});
        EXPECT_TRUE(waitFor([&] { return findNodes(bus.tree("quor"), named).empty(); }, 10s));
        EXPECT_TRUE(pageHasFocus());
    }
}

// The window's own buttons as the screen reader has them, in the order Tab visits them: the
// shown ones among "Close", "Minimize" and "Maximize" (the band's, or the header bar's).
std::vector<std::string> windowButtons(const json& tree) {
    std::vector<std::string> names;
    for (const auto* button : findNodes(tree, [](const json& n) {
             const std::string name = n.value("name", "");
             return n.value("role", "") == "push button" && hasState(n, "visible") &&
                    (name == "Close" || name == "Minimize" || name == "Maximize");
         }))
        names.push_back(button->value("name", ""));
    return names;
}

// Tab from the page's last control goes on to the window's buttons, and from the last of them
// back into the page at its first control, as in a native window; Shift+Tab the other way round.
// The same with the band's buttons and with the header bar's.
TEST_F(ScreenReader, TabGoesFromThePageToTheWindowButtonsAndBack) {
    ASSERT_TRUE(pageSees([](const PageView& v) { return v.hasFocus && v.active == "script"; }));
    auto buttonHasFocus = [&](const std::string& name) {
        auto focused = [&](const json& tree) {
            return !findNodes(tree, [&](const json& n) {
                        return n.value("role", "") == "push button" && n.value("name", "") == name &&
                               hasState(n, "focused");
                    }).empty();
        };
        return focused(treeWhere(focused, "quor"));
    };
    for (const char* mode : {"the band", "the header bar"}) {
        SCOPED_TRACE(mode);
        const auto buttons = windowButtons(treeWhere([](const json& t) { return !windowButtons(t).empty(); }, "quor"));
        ASSERT_FALSE(buttons.empty());
        keys({"Tab"});
        ASSERT_TRUE(pageSees([](const PageView& v) { return v.hasFocus && v.active == "save"; }));
        for (const auto& button : buttons) {
            keys({"Tab"});
            EXPECT_TRUE(buttonHasFocus(button)) << button;
        }
        EXPECT_TRUE(pageHasFocus(false));
        keys({"Tab"});
        EXPECT_TRUE(pageSees([](const PageView& v) { return v.hasFocus && v.active == "script"; }));
        for (auto button = buttons.rbegin(); button != buttons.rend(); ++button) {
            keys({"shift+Tab"});
            EXPECT_TRUE(buttonHasFocus(*button)) << *button;
        }
        keys({"shift+Tab"});
        EXPECT_TRUE(pageSees([](const PageView& v) { return v.hasFocus && v.active == "save"; }));
        keys({"shift+Tab"});
        ASSERT_TRUE(pageSees([](const PageView& v) { return v.hasFocus && v.active == "script"; }));
        // The title-bar item of the View menu: the standard title bar.
        keys({"F10", "Right", "Right", "Right", "Up", "Return"});
        ASSERT_TRUE(pageHasFocus());
    }
}

// A screen reader that was listening before the host started, as Orca is when the writer logs
// in: the web process learns of the listeners it has to tell about focus moves when it starts.
class ScreenReaderFromTheStart : public ScreenReader {
protected:
    void beforeStart() override { ASSERT_TRUE(bus.listenForFocus("Save scene", "push button")); }
};

// The page itself, through the tree: its heading, the text of its field, and the focus moving
// inside it. From GTK 4.14 on WebKit hangs the page's tree under the web view; before, the host
// lists it as an application of its own ("Quor page").
TEST_F(ScreenReaderFromTheStart, ThePageIsReadable) {
    const json tree = treeWhere([](const json& t) { return findNode(t, "heading", "Scene One") != nullptr; });
    ASSERT_TRUE(findNode(tree, "heading", "Scene One")) << tree.dump(1);
    const bool embedded = GTK_CHECK_VERSION(4, 14, 0);
    if (!embedded) {
        const json* page = findNode(tree, "application", "Quor page");
        ASSERT_TRUE(page);
        EXPECT_TRUE(findNode(*page, "heading", "Scene One"));
    }
    const auto fields = findNodes(tree, [](const json& n) {
        return n.value("role", "") == "entry" && n.value("name", "") == "Script";
    });
    ASSERT_FALSE(fields.empty()) << tree.dump(1);
    EXPECT_EQ(fields.front()->value("text", ""), "INT. KITCHEN - NIGHT");
    keys({"F2"});
    EXPECT_TRUE(bus.focusHeard());
}

TEST_F(WindowForTheKeyboard, TheFocusComesBackToThePageAfterMenusAndDialogs) {
    start();
    // At launch the page has the keyboard.
    ASSERT_TRUE(pageSees([](const PageView& v) { return v.hasFocus && v.active == "script"; }));
    // A menu opened and closed again.
    keys({"F10"});
    EXPECT_TRUE(pageHasFocus(false));
    keys({"Escape"});
    EXPECT_TRUE(pageHasFocus());
    // Moving through the menus, then a choice: Settings…, two below About Quor.
    keys({"F10", "Right", "Right", "Left", "Left", "Down", "Down", "Return"});
    EXPECT_TRUE(pageSees([](const PageView& v) { return v.command == "settings" && v.hasFocus; }));
    // An alert answered with Return.
    keys({"F3"});
    ASSERT_TRUE(waitFor([] { return windowTitledExists("Scene saved"); }, 10s));
    keys({"Return"});
    EXPECT_TRUE(waitFor([] { return !windowTitledExists("Scene saved"); }, 10s));
    EXPECT_TRUE(pageSees([](const PageView& v) { return v.hasFocus && v.active == "script"; }));
}

// In full screen the window has nothing of its own to focus: Tab goes round within the page.
TEST_F(WindowForTheKeyboard, InFullScreenTabGoesRoundWithinThePage) {
    start();
    keys({"F11"});
    std::this_thread::sleep_for(1s);  // the window manager's change of the window
    keys({"Tab"});
    ASSERT_TRUE(pageSees([](const PageView& v) { return v.hasFocus && v.active == "save"; }));
    keys({"Tab"});
    EXPECT_TRUE(pageSees([](const PageView& v) { return v.hasFocus && v.active == "script"; }));
    keys({"shift+Tab"});
    EXPECT_TRUE(pageSees([](const PageView& v) { return v.hasFocus && v.active == "save"; }));
}

// Coming round into the page, the focus lands where the engine itself would put it: Tab on a
// radio group's checked button, Shift+Tab on the control a shadow root places after its slotted
// children, or on one inside a frame of the page's own.
TEST_F(WindowForTheKeyboard, TabIntoThePageStopsWhereTheEngineOrdersTheControls) {
    start(kFocusEdgesBundle);
    auto focusOn = [&](const std::string& id) {
        const std::string want = "focus:" + id;
        return waitFor([&] { return quor.windowTitle().value_or("") == want; }, 20s)
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "want " << want << ", page: " << quor.windowTitle().value_or("");
    };
    ASSERT_TRUE(focusOn("notes"));
    keys({"F11"});
    std::this_thread::sleep_for(1s);  // the window manager's change of the window
    keys({"Tab", "Tab"});
    ASSERT_TRUE(focusOn("inner"));
    keys({"Tab"});
    EXPECT_TRUE(focusOn("steady"));
    keys({"shift+Tab"});
    EXPECT_TRUE(focusOn("inner"));
    keys({"F2", "Tab"});
    ASSERT_TRUE(focusOn("framed"));
    keys({"Tab"});
    EXPECT_TRUE(focusOn("steady"));
    keys({"shift+Tab"});
    EXPECT_TRUE(focusOn("framed"));
}

// A page that takes Tab for itself (an editor indenting the line) keeps it: the focus stays
// where it is and the window moves nothing.
TEST_F(WindowForTheKeyboard, APageThatTakesTabKeepsIt) {
    start();
    keys({"F4", "Tab", "Tab"});
    EXPECT_TRUE(pageSees([](const PageView& v) { return v.tabs == 2; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(pageSees([](const PageView& v) { return v.hasFocus && v.active == "script" && v.tabs == 2; }));
}

// GNOME's large text (text scaling factor 1.5, which reaches applications as 144 dpi in
// gtk-xft-dpi) and reduced motion, served as a GNOME session on X11 serves them: by an XSETTINGS
// manager.
TEST(DesktopSettings, LargeTextAndReducedMotionReachThePage) {
    auto report = [](bool desktopSettings) -> std::optional<PageView> {
        Quor quor;
        pid_t settings = -1;
        if (desktopSettings) {
            writeFile(quor.home / "xsettingsd.conf", "Xft/DPI 147456\nGtk/EnableAnimations 0\n");
            settings = startLogged({"env", "DISPLAY=" + testDisplay(), "xsettingsd", "-c",
                                    (quor.home / "xsettingsd.conf").string()},
                                   quor.home / "xsettingsd.log");
            EXPECT_TRUE(waitFor([&] {
                return readFile(quor.home / "xsettingsd.log").value_or("").find("Took ownership") != std::string::npos;
            }, 10s));
        }
        quor.start({"--bundle", kBundle.string()});
        waitFor([&] { return pageView(quor).has_value(); }, 60s);
        auto view = pageView(quor);
        stopProcess(settings);
        return view;
    };
    const auto plain = report(false);
    const auto large = report(true);
    ASSERT_TRUE(plain && large);
    EXPECT_EQ(plain->motion, "no-preference");
    EXPECT_EQ(large->motion, "reduce");
    // Text rounding aside, 1.5 times as high.
    EXPECT_GE(large->text * 10, plain->text * 14) << plain->text << " then " << large->text;
    EXPECT_LE(large->text * 10, plain->text * 16) << plain->text << " then " << large->text;
}

}  // namespace
}  // namespace quor::backend
