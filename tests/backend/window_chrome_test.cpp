// The page's title band as the window's title bar, with the real host under a real window
// manager (openbox): a press-and-move in the band moves the window, one in a hole reaches the
// page, a double-click does what the desktop's setting says, the window buttons sit in the
// band, and full screen reaches the page. The pointer and keys go through the X server's input
// path (XTEST), as a user's would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "backend/harness.h"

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

// The whole screen as the X server shows it.
struct Screenshot {
    int width = 0, height = 0;
    std::string rgb;

    static Screenshot take() {
        Screenshot shot;
        auto ppm = x11({"import", "-window", "root", "-depth", "8", "ppm:-"});
        std::istringstream in(ppm);
        std::string magic;
        int max = 0;
        in >> magic >> shot.width >> shot.height >> max;
        in.get();
        if (magic != "P6" || max != 255) return {};
        shot.rgb = ppm.substr(static_cast<size_t>(in.tellg()));
        if (shot.rgb.size() < static_cast<size_t>(shot.width) * shot.height * 3) return {};
        return shot;
    }
    bool is(int x, int y, unsigned r, unsigned g, unsigned b) const {
        const size_t at = (static_cast<size_t>(y) * width + x) * 3;
        return static_cast<unsigned char>(rgb[at]) == r && static_cast<unsigned char>(rgb[at + 1]) == g &&
               static_cast<unsigned char>(rgb[at + 2]) == b;
    }
    // The page paints its band magenta.
    bool band(int x, int y) const { return is(x, y, 0xff, 0x00, 0xff); }
};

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
    void start() {
        quor.start({"--bundle", kBundle});
        ASSERT_TRUE(quor.waitForTitle("chrome:u1f0 presses:", 60s))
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

// The buttons are the only things in the band left of the hole that are not the band's colour.
TEST_F(WindowChrome, TheWindowButtonsAreCentred36PointsBelowTheTopOfTheBand) {
    start();
    const Screenshot shot = Screenshot::take();
    Box buttons;
    std::vector<bool> column(300, false);
    for (int y = band.top; y <= band.bottom; ++y)
        for (int x = band.left; x < band.left + 300; ++x)
            if (!shot.band(x, y)) buttons.add(x, y), column[x - band.left] = true;
    ASSERT_FALSE(buttons.empty()) << "no window buttons in the band";
    int shapes = 0;
    for (size_t x = 0; x < column.size(); ++x) shapes += column[x] && (x == 0 || !column[x - 1]);
    EXPECT_EQ(shapes, 3) << "close, minimise and maximise";
    const double centre = (buttons.top + buttons.bottom + 1) / 2.0 - band.top;
    EXPECT_NEAR(centre, kButtonsCentreY, 1.0) << "buttons from " << buttons.top - band.top << " to "
                                              << buttons.bottom - band.top;
}

// Full screen is the host's own change of the window; the page hears of it both ways, and the
// band does not drag a window that fills the screen.
TEST_F(WindowChrome, F11ReachesThePageAsFullScreenOnThenOff) {
    start();
    x11({"xdotool", "windowactivate", "--sync", window});
    x11({"xdotool", "key", "--clearmodifiers", "F11"});
    ASSERT_TRUE(quor.waitForTitle("chrome:u1f0>u1f1 presses:", 20s)) << quor.windowTitle().value_or("<none>");
    EXPECT_TRUE(waitFor([&] { return hasState(window, "_NET_WM_STATE_FULLSCREEN"); }, 20s)) << windowState(window);

    // The band widens with the window to (nearly: GTK keeps its frame's border when there is
    // no compositor) the width of the screen.
    Box full;
    ASSERT_TRUE(waitFor([&] {
        full = bandOnScreen(Screenshot::take());
        return full.right - full.left > band.right - band.left;
    }, 20s)) << "the band did not widen with full screen";
    pointer("mousemove", full.right - 120, full.top + kBandHeight / 2);
    pointer("click");
    EXPECT_TRUE(waitFor([&] { return presses() == "band"; }, 20s)) << presses();

    x11({"xdotool", "key", "--clearmodifiers", "F11"});
    EXPECT_TRUE(quor.waitForTitle("chrome:u1f0>u1f1>u1f0 presses:band", 20s)) << quor.windowTitle().value_or("<none>");
    EXPECT_TRUE(waitFor([&] { return !hasState(window, "_NET_WM_STATE_FULLSCREEN"); }, 20s)) << windowState(window);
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

// GNOME's setting for a double-click on a title bar, as GSettings reads it from a key file in
// the host's private configuration folder; no setting means maximise.
struct DoubleClick {
    const char* setting;  // nullptr: none stored
    const char* state;    // what the window manager then shows; nullptr: the window stays as it is
};

class DoubleClickInTheBand : public WindowChrome, public ::testing::WithParamInterface<DoubleClick> {};

TEST_P(DoubleClickInTheBand, DoesWhatTheDesktopSettingSays) {
    quor.extraEnvironment["GSETTINGS_BACKEND"] = "keyfile";
    if (GetParam().setting)
        writeFile(quor.configHome() / "glib-2.0" / "settings" / "keyfile",
                  std::string("[org/gnome/desktop/wm/preferences]\naction-double-click-titlebar='") +
                      GetParam().setting + "'\n");
    // A whole second for the second click, so that a busy machine's delay between the two
    // clicks is not taken for two single clicks.
    writeFile(quor.configHome() / "gtk-4.0" / "settings.ini", "[Settings]\ngtk-double-click-time=1000\n");
    start();
    if (GetParam().state) ASSERT_FALSE(hasState(window, GetParam().state)) << windowState(window);
    const Point at = grip();
    pointer("mousemove", at.x, at.y);
    x11({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    if (!GetParam().state) {
        // Nothing to wait for: the window manager is given time to act on a wrong request.
        std::this_thread::sleep_for(2s);
        const auto state = windowState(window);
        for (const char* changed : {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_HIDDEN"})
            EXPECT_FALSE(hasState(window, changed)) << state;
        EXPECT_EQ(presses(), "") << "a press in the band reached the page";
        return;
    }
    EXPECT_TRUE(waitFor([&] { return hasState(window, GetParam().state); }, 20s)) << windowState(window);
    if (std::string(GetParam().state) == "_NET_WM_STATE_MAXIMIZED_VERT") {
        EXPECT_TRUE(hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ")) << windowState(window);
    }
    EXPECT_EQ(presses(), "") << "a press in the band reached the page";
}

INSTANTIATE_TEST_SUITE_P(Settings, DoubleClickInTheBand,
                         ::testing::Values(DoubleClick{nullptr, "_NET_WM_STATE_MAXIMIZED_VERT"},
                                           DoubleClick{"minimize", "_NET_WM_STATE_HIDDEN"},
                                           DoubleClick{"none", nullptr}),
                         [](const ::testing::TestParamInfo<DoubleClick>& info) {
                             return std::string(info.param.setting ? info.param.setting : "unset");
                         });

}  // namespace
}  // namespace quor::backend
