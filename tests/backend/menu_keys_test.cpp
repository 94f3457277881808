// The real menu bar, under X11 (Xvfb) and under GNOME's compositor on Wayland (mutter):
// shortcuts reach the built-in page's window.__cvMenu before the web view takes the key, a
// disabled item's shortcut is refused, and a choice made inside an open menu reports key false.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "backend/accessibility_bus.h"
#include "backend/display_server.h"
#include "backend/harness.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

// Reports the page's menu log in the window title and in the store under "report",
// "ws=<inWorkspace> id+k,id-m,..." (+k: from the keyboard), and where the page last saw the
// pointer under "pointer" ("412,36"). Starts outside any project; "settings" enters one, so a
// test can first show that a project command is refused and then that it arrives.
const char* kProbe = R"JS(
import { host } from './shell.js';
host.sendState({ inWorkspace: false, board: false });
// A focused text field would take Ctrl+Z, Ctrl+A or Ctrl+Left for its own editing.
const field = document.createElement('input');
field.value = 'typed text';
document.body.prepend(field);
field.focus();
const describe = () => 'ws=' + (host.state.inWorkspace ? 1 : 0) + ' ' +
  window.__cvMenuLog.map((e) => e.id + (e.key ? '+k' : '-m')).join(',');
let shown = '';
document.addEventListener('mousemove', (e) => window.webkit.messageHandlers.cvStore.postMessage(
  { cmd: 'put', key: 'pointer', value: `${Math.floor(e.clientX)},${Math.floor(e.clientY)}` }));
setInterval(() => {
  if (!window.__cvMenuLog) return;
  if (!host.state.inWorkspace && window.__cvMenuLog.some((e) => e.id === 'settings'))
    host.state.inWorkspace = host.state.board = true;
  const text = describe();
  if (text === shown) return;
  host.sendState({ title: (shown = text) });
  window.webkit.messageHandlers.cvStore.postMessage({ cmd: 'put', key: 'report', value: text });
}, 100);
)JS";

// The built-in page with the probe added beside its own scripts.
fs::path probeBundle(const fs::path& folder) {
    fs::copy(fs::path(QUOR_SOURCE_DIR) / "data" / "WebBundle", folder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    writeFile(folder / "probe.js", kProbe);
    auto index = readFile(folder / "index.html").value_or("");
    const std::string app = R"(<script type="module" src="app.js"></script>)";
    auto at = index.find(app);
    if (at != std::string::npos)
        index.insert(at + app.size(), R"(<script type="module" src="probe.js"></script>)");
    writeFile(folder / "index.html", index);
    return folder;
}

class MenuTest : public ::testing::Test {
protected:
    virtual DisplayKind serverKind() const = 0;
    // Called before the host starts.
    virtual void beforeStart() {}

    void SetUp() override {
        DisplayServer& server = displayServer(serverKind());
        ASSERT_TRUE(server.ready()) << server.log();
        hands = server.hands();
        ASSERT_EQ(hands->problem(), "");
        quor.display = &server;
        beforeStart();
        bundle = probeBundle(makeTempFolder("menu-bundle"));
        quor.start({"--bundle", bundle.string()});
        ASSERT_TRUE(quor.waitForReport([](const std::string& r) { return r.rfind("ws=0 ", 0) == 0; }, 60s))
            << "report: " << quor.pageReport() << "\n" << quor.log();
        // Under Wayland the compositor gives a new window the keyboard itself.
        if (serverKind() == DisplayKind::X11) {
            window = quor.windowId().value_or("");
            xdotool({"mousemove", "--window", window, "400", "300"});
            xdotool({"windowfocus", "--sync", window});
        }
    }
    void TearDown() override {
        hands.reset();
        quor.stop();
        std::error_code ec;
        fs::remove_all(bundle, ec);
    }

    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        capture(args, {{"DISPLAY", testDisplay()}});
    }
    void keys(const std::vector<std::string>& chords) {
        for (const auto& chord : chords) {
            hands->keys(chord);
            std::this_thread::sleep_for(150ms);
        }
    }
    ::testing::AssertionResult reportBecomes(const std::string& text) {
        if (quor.waitForReport([&](const std::string& r) { return r == text; }, 20s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "report: " << quor.pageReport();
    }

    std::unique_ptr<Hands> hands;
    Quor quor;
    fs::path bundle;
    std::string window;  // X11 only
};

class MenuKeys : public MenuTest, public ::testing::WithParamInterface<DisplayKind> {
protected:
    DisplayKind serverKind() const override { return GetParam(); }
};

TEST_P(MenuKeys, ShortcutsReachThePageOnlyWhenTheirItemIsEnabled) {
    // No project yet: Save is disabled and its shortcut never reaches the page; Settings is
    // always available.
    keys({"ctrl+s", "ctrl+comma"});
    ASSERT_TRUE(reportBecomes("ws=1 settings+k"));

    // The focused text field does not get to edit with them first.
    keys({"ctrl+s", "ctrl+shift+z", "ctrl+z", "ctrl+a", "ctrl+3", "ctrl+Return", "ctrl+shift+Return",
          "ctrl+BackSpace", "ctrl+Left", "ctrl+question"});
    EXPECT_TRUE(reportBecomes(
        "ws=1 settings+k,save+k,redo+k,undo+k,select-all+k,view:beats+k,tl:new-scene+k,"
        "tl:new-sequence+k,tl:trash+k,tl:move-left+k,help:open+k"));
}

TEST_P(MenuKeys, ChoosingInsideAnOpenMenuIsNotAKeyboardShortcut) {
    // F10 opens the first menu with "About Quor" highlighted; Return chooses it.
    keys({"F10"});
    std::this_thread::sleep_for(500ms);
    keys({"Return"});
    EXPECT_TRUE(reportBecomes("ws=0 about-m"));
}

// The menu bar chosen from with the pointer. No test knows where the window is under Wayland:
// the page tells where it sees the pointer, which places the menu bar (right above the page),
// and the menu tells, as it tells a screen reader, which item the pointer is on (GTK gives the
// item under the pointer the focus), as a person's eyes do.
class MenuMouse : public MenuTest, public ::testing::WithParamInterface<DisplayKind> {
protected:
    DisplayKind serverKind() const override { return GetParam(); }
    void beforeStart() override {
        bus = std::make_unique<AccessibilityBus>(quor);
        ASSERT_TRUE(bus->ready());
    }

    // The pointer as the page last saw it, once it has seen it move.
    std::optional<std::pair<int, int>> pointerMovedTo(int x, int y) {
        const std::string before = quor.pageValue("pointer");
        hands->moveTo(x, y);
        if (!waitFor([&] { return quor.pageValue("pointer") != before; }, 10s)) return std::nullopt;
        int px = 0, py = 0;
        if (std::sscanf(quor.pageValue("pointer").c_str(), "%d,%d", &px, &py) != 2) return std::nullopt;
        return std::pair{px, py};
    }
    // The item of the open menu that has the focus, or "" with none.
    std::string focusedItem() {
        for (const auto& menu : bus->menus("quor"))
            if (menu["focus"].is_string()) return menu["focus"];
        return "";
    }

    std::unique_ptr<AccessibilityBus> bus;
};

// The application menu is the first of the bar; "About Quor" is its first item.
TEST_P(MenuMouse, ChoosingWithTheMouseIsNotAKeyboardShortcut) {
    // The page's top left corner on the screen, from a point the window surely covers.
    const int cx = 900, cy = 500;
    ASSERT_TRUE(pointerMovedTo(cx + 3, cy + 2));
    const auto seen = pointerMovedTo(cx, cy);
    ASSERT_TRUE(seen) << "the page saw no pointer";
    const int left = cx - seen->first, top = cy - seen->second;

    // The application menu's title, in the bar right above the page. (Under Wayland a press
    // may come before the window has heard the pointer arrive, and go nowhere: pressed again
    // then, as a person would.)
    hands->moveTo(left + 28, top - 10);
    bool open = false;
    for (int attempt = 0; attempt < 3 && !open; ++attempt) {
        hands->click();
        open = waitFor([&] { return !bus->menus("quor").empty(); }, 5s);
    }
    ASSERT_TRUE(open) << "no menu opened";
    // Down the menu, a few pixels at a time: from where "About Quor" has the focus to where
    // the next item takes it (GTK may give the first item the focus as the menu opens, so
    // only the end of the item is sure to be seen), and back to the middle of that stretch.
    std::optional<int> first, past;
    for (int y = top; y < top + 150 && !past; y += 6) {
        hands->moveTo(left + 60, y);
        const std::string item = focusedItem();
        if (item == "About Quor" && !first) first = y;
        if (item != "About Quor" && first) past = y;
    }
    ASSERT_TRUE(first && past) << "no \"About Quor\" under the pointer; menus: " << bus->menus("quor").dump();
    hands->moveTo(left + 60, (*first + *past) / 2);
    ASSERT_TRUE(waitFor([&] { return focusedItem() == "About Quor"; }, 5s));
    hands->click();
    EXPECT_TRUE(reportBecomes("ws=0 about-m"));
}

INSTANTIATE_TEST_SUITE_P(Servers, MenuMouse, ::testing::Values(DisplayKind::X11, DisplayKind::Wayland),
                         [](const auto& info) { return displayName(info.param); });

INSTANTIATE_TEST_SUITE_P(Servers, MenuKeys, ::testing::Values(DisplayKind::X11, DisplayKind::Wayland),
                         [](const auto& info) { return displayName(info.param); });

// Cut, Copy and Paste are the platform's own editing actions, done in the web view.
TEST(MenuEditing, CutCopyAndPasteEditThePage) {
    Quor quor;
    quor.start({"--bundle", (fs::path(QUOR_TEST_DATA) / "bundles" / "editing").string()});
    ASSERT_TRUE(quor.waitForTitle("value:scene", 60s)) << quor.log();
    const auto window = quor.windowId().value_or("");
    auto key = [&](const std::string& chord) {
        capture({"xdotool", "key", "--clearmodifiers", "--window", window, chord}, {{"DISPLAY", testDisplay()}});
        std::this_thread::sleep_for(300ms);
    };
    capture({"xdotool", "windowfocus", "--sync", window}, {{"DISPLAY", testDisplay()}});
    key("ctrl+c");
    key("End");
    key("ctrl+v");
    EXPECT_TRUE(quor.waitForTitle("value:scenescene", 20s)) << quor.windowTitle().value_or("<none>");
    key("shift+Home");
    key("ctrl+x");
    EXPECT_TRUE(quor.waitForTitle("value:", 20s)) << quor.windowTitle().value_or("<none>");
    key("ctrl+v");
    EXPECT_TRUE(quor.waitForTitle("value:scenescene", 20s)) << quor.windowTitle().value_or("<none>");
}

}  // namespace
}  // namespace quor::backend
