// The page's title band as the window's title bar, with the real host under a real window
// manager (openbox): a press-and-move in the band moves the window, one in a hole reaches the
// page, a double-click does what the desktop's setting says, the window buttons sit in the
// band, and full screen reaches the page. The pointer and keys go through the X server's input
// path (XTEST), as a user's would.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "backend/harness.h"
#include "backend/screenshot.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

const std::string kBundle = (fs::path(QUOR_TEST_DATA) / "bundles" / "chrome").string();
// The band the test page draws, and where the window buttons' centre belongs in it.
constexpr int kBandHeight = 72;
constexpr int kButtonsCentreY = 36;

std::string x11(std::vector<std::string> argv) { return capture(argv, {{"DISPLAY", testDisplay()}}); }

void pointer(const std::string& action, int x = 0, int y = 0) {
    if (action == "mousemove") x11({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    else x11({"xdotool", action, "1"});
}

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Point& p) { return out << p.x << "," << p.y; }

// The window's place on the screen.
std::optional<Point> position(const std::string& window) {
    std::istringstream in(x11({"xdotool", "getwindowgeometry", "--shell", window}));
    std::optional<int> x, y;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("X=", 0) == 0) x = std::atoi(line.c_str() + 2);
        if (line.rfind("Y=", 0) == 0) y = std::atoi(line.c_str() + 2);
    }
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
}

// _NET_WM_STATE as the window manager keeps it ("_NET_WM_STATE_MAXIMIZED_VERT, ...").
std::string windowState(const std::string& window) {
    return x11({"xprop", "-id", window, "-notype", "_NET_WM_STATE"});
}
bool hasState(const std::string& window, const std::string& state) {
    auto text = windowState(window);
    for (auto at = text.find(state); at != std::string::npos; at = text.find(state, at + 1)) {
        char next = at + state.size() < text.size() ? text[at + state.size()] : '\n';
        if (next == ',' || next == '\n') return true;
    }
    return false;
}

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
    bool empty() const { return right < left; }
    void add(int x, int y) {
        if (empty()) {
            left = right = x;
            top = bottom = y;
        }
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
};

// Where the page's band is on the screen: every magenta pixel lies in it.
Box bandOnScreen(const Screenshot& shot) {
    Box box;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (shot.band(x, y)) box.add(x, y);
    return box;
}

class WindowChrome : public ::testing::Test {
protected:
    static void SetUpTestSuite() { windowManager = new WindowManager; }
    static void TearDownTestSuite() {
        delete windowManager;
        windowManager = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(windowManager->ready()) << "openbox did not start";
    }

    // Starts the host on the test page and waits until the window shows it, with the page's
    // band reported and painted.
    void start(const std::string& firstTitle = "chrome:u1f0 presses:") {
        quor.start({"--bundle", kBundle});
        ASSERT_TRUE(quor.waitForTitle(firstTitle, 60s))
            << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
        window = quor.windowId().value_or("");
        ASSERT_TRUE(waitFor([&] {
            band = bandOnScreen(Screenshot::take());
            return !band.empty() && band.bottom - band.top + 1 == kBandHeight;
        }, 20s)) << "no band on the screen";
        // The pointer waits outside the band, where it highlights no window button.
        pointer("mousemove", band.right - 40, band.bottom + 60);
    }

    // A point of the band away from the window buttons and the page's hole.
    Point grip() const { return {band.right - 120, band.top + kBandHeight / 2}; }
    // The middle of the page's hole (an input at 300,16 sized 240x40 in the page).
    Point inHole() const { return {band.left + 300 + 120, band.top + 16 + 20}; }

    // A distance to move the window by that keeps it on the screen.
    Point travel() const {
        auto at = position(window).value_or(Point{});
        return {at.x > 300 ? -170 : 170, at.y > 100 ? -60 : 60};
    }

    std::string presses() const {
        auto title = quor.windowTitle().value_or("");
        auto at = title.find("presses:");
        return at == std::string::npos ? "<none>" : title.substr(at + 8);
    }

    static inline WindowManager* windowManager = nullptr;
    Quor quor;
    std::string window;
    Box band;
};

TEST_F(WindowChrome, APressAndMoveInTheBandMovesTheWindowByThePointersDistance) {
    start();
    const auto before = position(window);
    ASSERT_TRUE(before);
    const Point by = travel();
    const Point from = grip();
    const Point expected{before->x + by.x, before->y + by.y};

    pointer("mousemove", from.x, from.y);
    pointer("mousedown");
    // The window manager takes the pointer over only once the host has asked it to move the
    // window, which may come after the first moves: the pointer keeps stirring at its
    // destination, one pixel aside and back, until the window has followed.
    int round = 0;
    const bool followed = waitFor([&] {
        const bool aside = round++ % 2 == 1;
        pointer("mousemove", from.x + by.x + (aside ? 1 : 0), from.y + by.y);
        return !aside && position(window) == expected;
    }, 20s);
    pointer("mouseup");
    ASSERT_TRUE(followed) << "window at " << position(window).value_or(Point{}) << ", expected " << expected;
    EXPECT_TRUE(waitFor([&] { return position(window) == expected; }, 5s))
        << "window at " << position(window).value_or(Point{}) << " after release";

    // The press that started the drag never reached the page: the next press the page hears
    // is the one in its hole.
    const Point hole{inHole().x + by.x, inHole().y + by.y};
    pointer("mousemove", hole.x, hole.y);
    pointer("click");
    EXPECT_TRUE(waitFor([&] { return presses() == "hole"; }, 20s)) << presses();
}

TEST_F(WindowChrome, APressAndMoveInAHoleReachesThePageAndLeavesTheWindowWhereItIs) {
    start();
    const auto before = position(window);
    ASSERT_TRUE(before);
    const Point from = inHole();
    pointer("mousemove", from.x, from.y);
    pointer("mousedown");
    for (int step = 1; step <= 5; ++step) pointer("mousemove", from.x - 20 * step, from.y + 10 * step);
    pointer("mouseup");
    ASSERT_TRUE(waitFor([&] { return presses() == "hole"; }, 20s)) << presses();
    EXPECT_EQ(position(window), before);
}

// The window buttons: the only things in the band left of the hole that are not the band's
// colour. shapes: how many separate buttons stand there.
Box buttonsIn(const Screenshot& shot, const Box& band, int* shapes) {
    Box buttons;
    std::vector<bool> column(300, false);
    for (int y = band.top; y <= band.bottom; ++y)
        for (int x = band.left; x < band.left + 300; ++x)
            if (!shot.band(x, y)) buttons.add(x, y), column[x - band.left] = true;
    *shapes = 0;
    for (size_t x = 0; x < column.size(); ++x) *shapes += column[x] && (x == 0 || !column[x - 1]);
    return buttons;
}

TEST_F(WindowChrome, TheWindowButtonsAreCentred36PointsBelowTheTopOfTheBand) {
    start();
    int shapes = 0;
    const Box buttons = buttonsIn(Screenshot::take(), band, &shapes);
    ASSERT_FALSE(buttons.empty()) << "no window buttons in the band";
    EXPECT_EQ(shapes, 3) << "close, minimise and maximise";
    const double centre = (buttons.top + buttons.bottom + 1) / 2.0 - band.top;
    EXPECT_NEAR(centre, kButtonsCentreY, 1.0) << "buttons from " << buttons.top - band.top << " to "
                                              << buttons.bottom - band.top;
}

// Full screen is the page's, as a native full-screen window is: the menu bar and the window
// buttons leave it, the band spans the screen from its top edge, a press there reaches the page
// (a window that fills the screen is not dragged), and the page hears of it both ways. The menu
// is still there on F10, as a pop-up that Escape or a choice closes without bringing the bar
// back. Leaving full screen (here through that menu) puts the menu bar and the buttons back
// where they were.
TEST_F(WindowChrome, F11GivesThePageTheWholeScreenAndItsMenuTakesItBack) {
    start();
    x11({"xdotool", "windowactivate", "--sync", window});
    x11({"xdotool", "key", "--clearmodifiers", "F11"});
    ASSERT_TRUE(quor.waitForTitle("chrome:u1f0>u1f1 presses:", 20s)) << quor.windowTitle().value_or("<none>");
    EXPECT_TRUE(waitFor([&] { return hasState(window, "_NET_WM_STATE_FULLSCREEN"); }, 20s)) << windowState(window);

    Box full;
    Screenshot shot;
    int buttons = -1;
    ASSERT_TRUE(waitFor([&] {
        shot = Screenshot::take();
        full = bandOnScreen(shot);
        buttonsIn(shot, full, &buttons);
        return full.top == 0 && full.left == 0 && full.right == shot.width - 1 && buttons == 0;
    }, 20s)) << "band from " << full.left << "," << full.top << " to " << full.right << "," << full.bottom
             << " on a screen " << shot.width << " wide, " << buttons << " buttons in it";
    pointer("mousemove", full.right - 120, full.top + kBandHeight / 2);
    pointer("click");
    EXPECT_TRUE(waitFor([&] { return presses() == "band"; }, 20s)) << presses();

    x11({"xdotool", "key", "F10"});
    ASSERT_TRUE(waitFor([] { return !openPopupHeights().empty(); }, 20s)) << "F10 opened no menu";
    EXPECT_EQ(bandOnScreen(Screenshot::take()).top, 0) << "the menu bar came back with the menu";
    x11({"xdotool", "key", "Escape"});
    EXPECT_TRUE(waitFor([] { return openPopupHeights().empty(); }, 20s)) << "Escape left the menu open";

    // Out again through the menu: F10, down to the View menu, up (round) to its last item that
    // can be chosen, "Enter Full Screen"; the title-bar item below it waits for the window to
    // leave full screen.
    x11({"xdotool", "key", "F10"});
    ASSERT_TRUE(waitFor([] { return !openPopupHeights().empty(); }, 20s)) << "F10 opened no menu";
    const auto topLevel = openPopupHeights();
    x11({"xdotool", "key", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(waitFor([&] {
        auto now = openPopupHeights();
        return !now.empty() && now != topLevel;
    }, 20s)) << "Return did not open the View menu";
    x11({"xdotool", "key", "Up"});
    std::this_thread::sleep_for(300ms);
    x11({"xdotool", "key", "Return"});
    EXPECT_TRUE(waitFor([] { return openPopupHeights().empty(); }, 20s)) << "the menu stayed open";
    EXPECT_TRUE(quor.waitForTitle("chrome:u1f0>u1f1>u1f0 presses:band", 20s)) << quor.windowTitle().value_or("<none>");
    EXPECT_TRUE(waitFor([&] { return !hasState(window, "_NET_WM_STATE_FULLSCREEN"); }, 20s)) << windowState(window);
    Box after;
    EXPECT_TRUE(waitFor([&] {
        shot = Screenshot::take();
        after = bandOnScreen(shot);
        buttonsIn(shot, after, &buttons);
        return after.top == band.top && buttons == 3;
    }, 20s)) << "band top " << after.top << " (was " << band.top << "), " << buttons << " buttons";
}

// With the desktop's header bar chosen, full screen takes the header bar and the menu bar away
// as well, and leaving it brings both back: the title-bar choice stays as the user left it.
TEST_F(WindowChrome, FullScreenWithTheHeaderBarLeavesTheChoiceAsItWas) {
    writeFile(quor.configHome() / "Corvane" / "defaults.json", "{\"cvTitleBar\": false}");
    start("chrome:u0f0 presses:");
    x11({"xdotool", "windowactivate", "--sync", window});
    x11({"xdotool", "key", "--clearmodifiers", "F11"});
    ASSERT_TRUE(quor.waitForTitle("chrome:u0f0>u0f1 presses:", 20s)) << quor.windowTitle().value_or("<none>");
    Box full;
    Screenshot shot;
    EXPECT_TRUE(waitFor([&] {
        shot = Screenshot::take();
        full = bandOnScreen(shot);
        return full.top == 0 && full.left == 0 && full.right == shot.width - 1;
    }, 20s)) << "band from " << full.left << "," << full.top << " to " << full.right;

    x11({"xdotool", "key", "--clearmodifiers", "F11"});
    ASSERT_TRUE(quor.waitForTitle("chrome:u0f0>u0f1>u0f0 presses:", 20s)) << quor.windowTitle().value_or("<none>");
    EXPECT_TRUE(waitFor([&] { return bandOnScreen(Screenshot::take()).top == band.top; }, 20s))
        << "band top " << bandOnScreen(Screenshot::take()).top << ", was " << band.top;
}

// The View menu's "Quor Title Bar" switches the running window to the standard header bar and
// back: the band moves down under the header bar, the page hears of each mode, and the band
// moves back to the top. The menu is driven from the keyboard, as a user without a pointer
// would: F10 opens the first menu, Right walks to View, Up wraps to its last item.
TEST_F(WindowChrome, TheTitleBarItemOfTheViewMenuSwitchesToTheHeaderBarAndBack) {
    start();
    const auto toggleFromTheMenu = [&] {
        x11({"xdotool", "windowactivate", "--sync", window});
        x11({"xdotool", "key", "F10"});
        ASSERT_TRUE(waitFor([] { return !openPopupHeights().empty(); }, 20s)) << "F10 opened no menu";
        for (int menu = 0; menu < 3; ++menu) {
            const auto before = openPopupHeights();
            x11({"xdotool", "key", "Right"});
            // Each menu has its own height; a pop-up that keeps its height is still the one
            // before, so the next key waits for the change.
            ASSERT_TRUE(waitFor([&] {
                auto now = openPopupHeights();
                return !now.empty() && now != before;
            }, 20s)) << "Right did not open the next menu";
        }
        x11({"xdotool", "key", "Up"});
        std::this_thread::sleep_for(300ms);
        x11({"xdotool", "key", "Return"});
        ASSERT_TRUE(waitFor([] { return openPopupHeights().empty(); }, 20s)) << "the menu stayed open";
    };
    const auto bandTop = [] { return bandOnScreen(Screenshot::take()).top; };

    toggleFromTheMenu();
    ASSERT_TRUE(quor.waitForTitle("chrome:u1f0>u0f0 presses:", 20s)) << quor.windowTitle().value_or("<none>");
    int standardTop = 0;
    EXPECT_TRUE(waitFor([&] { return (standardTop = bandTop()) > band.top; }, 20s))
        << "no header bar above the band: band top " << standardTop << ", was " << band.top;

    toggleFromTheMenu();
    ASSERT_TRUE(quor.waitForTitle("chrome:u1f0>u0f0>u1f0 presses:", 20s)) << quor.windowTitle().value_or("<none>");
    EXPECT_TRUE(waitFor([&] { return bandTop() == band.top; }, 20s))
        << "the band stayed at " << bandTop() << ", was " << band.top;
}

// The desktop's setting for a double-click on a title bar, as GTK hears it on X11: from the
// XSettings manager (GNOME's settings daemon, Xfce's and KDE's serve GTK's settings that way),
// here xsettingsd serving Gtk/TitlebarDoubleClick. It can change while the host runs. Without
// a manager GTK's own default holds: maximise.
class XSettings {
public:
    explicit XSettings(const fs::path& folder) : config_(folder / "xsettingsd.conf"), log_(folder / "xsettingsd.log") {}
    ~XSettings() {
        if (pid_ > 0) stopProcess(pid_);
    }
    // Serves the setting (or changes it) and returns once the display has it.
    bool serve(const std::string& name, const std::string& value) {
        const std::string line = name + " \"" + value + "\"";
        writeFile(config_, line + "\n");
        if (pid_ > 0) ::kill(pid_, SIGHUP);
        else pid_ = startLogged({"env", "DISPLAY=" + testDisplay(), "xsettingsd", "-c", config_.string()}, log_);
        return waitFor([&] { return x11({"dump_xsettings"}).find(line) != std::string::npos; }, 20s);
    }

private:
    fs::path config_, log_;
    pid_t pid_ = -1;
};

struct DoubleClick {
    const char* setting;  // nullptr: no settings manager
    const char* state;    // what the window manager then shows; nullptr: the window stays as it is
};

class DoubleClickInTheBand : public WindowChrome, public ::testing::WithParamInterface<DoubleClick> {
protected:
    void SetUp() override {
        WindowChrome::SetUp();
        // A whole second for the second click, so that a busy machine's delay between the two
        // clicks is not taken for two single clicks.
        writeFile(quor.configHome() / "gtk-4.0" / "settings.ini", "[Settings]\ngtk-double-click-time=1000\n");
    }

    void doubleClickTheBand() {
        const Point at = grip();
        pointer("mousemove", at.x, at.y);
        x11({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    }

    // Nothing to wait for: the window manager is given time to act on a wrong request.
    void expectTheWindowAsItWas() {
        std::this_thread::sleep_for(2s);
        const auto state = windowState(window);
        for (const char* changed : {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_HIDDEN"})
            EXPECT_FALSE(hasState(window, changed)) << state;
    }

    void expectState(const std::string& state) {
        EXPECT_TRUE(waitFor([&] { return hasState(window, state); }, 20s)) << windowState(window);
        if (state == "_NET_WM_STATE_MAXIMIZED_VERT")
            EXPECT_TRUE(hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ")) << windowState(window);
    }

    XSettings desktop{quor.home};
};

TEST_P(DoubleClickInTheBand, DoesWhatTheDesktopSettingSays) {
    if (GetParam().setting) ASSERT_TRUE(desktop.serve("Gtk/TitlebarDoubleClick", GetParam().setting));
    start();
    if (GetParam().state) ASSERT_FALSE(hasState(window, GetParam().state)) << windowState(window);
    doubleClickTheBand();
    if (GetParam().state) expectState(GetParam().state);
    else expectTheWindowAsItWas();
    EXPECT_EQ(presses(), "") << "a press in the band reached the page";
}

INSTANTIATE_TEST_SUITE_P(Settings, DoubleClickInTheBand,
                         ::testing::Values(DoubleClick{nullptr, "_NET_WM_STATE_MAXIMIZED_VERT"},
                                           DoubleClick{"toggle-maximize", "_NET_WM_STATE_MAXIMIZED_VERT"},
                                           DoubleClick{"minimize", "_NET_WM_STATE_HIDDEN"},
                                           DoubleClick{"none", nullptr}),
                         [](const ::testing::TestParamInfo<DoubleClick>& info) {
                             std::string name = info.param.setting ? info.param.setting : "unset";
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The desktop's change reaches the running host: the next double-click does the new action.
TEST_F(DoubleClickInTheBand, FollowsTheDesktopSettingAsItChanges) {
    ASSERT_TRUE(desktop.serve("Gtk/TitlebarDoubleClick", "none"));
    start();
    doubleClickTheBand();
    expectTheWindowAsItWas();
    ASSERT_TRUE(desktop.serve("Gtk/TitlebarDoubleClick", "minimize"));
    doubleClickTheBand();
    expectState("_NET_WM_STATE_HIDDEN");
    EXPECT_EQ(presses(), "") << "a press in the band reached the page";
}

}  // namespace
}  // namespace quor::backend
