// The page's title band as the window's title bar, with the real host under a real window
// manager: openbox on X11 and GNOME's mutter on Wayland. A press-and-move in the band moves the
// window by the pointer's distance, one in a hole reaches the page, a double-click does what
// the desktop's setting says, the window buttons sit in the band, and full screen reaches the
// page. The pointer and keys go through each server's own input path (XTEST; mutter's
// remote-desktop API), as a user's would. Under Wayland nothing tells a client where a window
// is, so every test asks the page what it saw: where the pointer was in it, and its size; and
// what the window shows around the page (its menu bar, its buttons, their places in the window)
// is read over the desktop's accessibility bus, as a screen reader reads it, under both servers.
// Under X11 the screen is read as well: what is drawn there.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "backend/accessibility_bus.h"
#include "backend/display_server.h"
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

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
    Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
    Point operator-(const Point& o) const { return {x - o.x, y - o.y}; }
};
std::ostream& operator<<(std::ostream& out, const Point& p) { return out << p.x << "," << p.y; }

// One field of the page's report ("presses" of "... presses:hole ...").
std::string field(const std::string& report, const std::string& name) {
    const std::string key = name + ":";
    auto at = report.find(key);
    if (at == std::string::npos || (at > 0 && report[at - 1] != ' ')) return "<none>";
    at += key.size();
    return report.substr(at, report.find(' ', at) - at);
}
// A field of two numbers ("412,36" or "1200x700").
std::optional<Point> pair(const std::string& text) {
    int x = 0, y = 0;
    char between = 0;
    std::istringstream in(text);
    if (!(in >> x >> between >> y)) return std::nullopt;
    return Point{x, y};
}
int number(const std::string& text) { return std::atoi(text.c_str()); }

// The window's place on the screen, as the X server knows it.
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

// The window buttons: the only things in the band left of the hole that are not the band's
// colour. shapes: how many separate buttons stand there.
Box buttonsIn(const Screenshot& shot, const Box& band, int* shapes) {
    Box buttons;
    std::vector<bool> column(300, false);
    for (int y = band.top; y <= band.bottom; ++y)
        for (int x = band.left; x < band.left + 300 && x < shot.width; ++x)
            if (!shot.band(x, y)) buttons.add(x, y), column[x - band.left] = true;
    *shapes = 0;
    for (size_t x = 0; x < column.size(); ++x) *shapes += column[x] && (x == 0 || !column[x - 1]);
    return buttons;
}

// A part's place in the window, relative to its top left corner. GTK tells a part's content,
// inside its padding: a button's drawn icon rather than the whole button.
struct Extents {
    int x = 0, y = 0, width = 0, height = 0;
    int bottom() const { return y + height; }
    double centreY() const { return y + height / 2.0; }
};
std::ostream& operator<<(std::ostream& out, const Extents& e) {
    return out << e.x << "," << e.y << " " << e.width << "x" << e.height;
}

// The window's parts around the page, as the accessibility bus has them: the menu bar, and the
// window buttons by the names a screen reader reads ("Close", "Minimize", "Maximize"), in the
// band below the menu bar or in the header bar above it. A hidden part is not in the tree.
class WindowParts {
public:
    WindowParts() = default;
    explicit WindowParts(nlohmann::json parts) : parts_(std::move(parts)) {}

    std::optional<Extents> menuBar() const {
        for (const auto& part : parts_)
            if (part.value("role", "") == "menu bar" && part.value("name", "") == "Menu bar") return extentsOf(part);
        return std::nullopt;
    }
    std::string menuBarName() const {
        for (const auto& part : parts_)
            if (part.value("role", "") == "menu bar") return part.value("name", "");
        return "<none>";
    }
    // The band starts where the menu bar ends (at the window's top without one), and at the
    // menu bar's left edge: both span the window. (GTK 4.18 counts window places from 5 points
    // inside its frame under X11, so the menu bar starts at -5 there.)
    int pageTop() const { return menuBar() ? menuBar()->bottom() : 0; }
    int pageLeft() const { return menuBar() ? menuBar()->x : 0; }
    // The window buttons in the band, close, minimise and zoom in the band's order.
    std::vector<std::pair<std::string, Extents>> bandButtons() const { return buttons(true); }
    // Those above the page: the header bar's.
    std::vector<std::pair<std::string, Extents>> headerBarButtons() const { return buttons(false); }
    std::string describe() const {
        std::ostringstream out;
        out << "menu bar: ";
        if (menuBar()) out << *menuBar();
        else out << "none (a menu bar named " << menuBarName() << ")";
        for (const auto& [name, at] : buttons(true)) out << "; band's " << name << " at " << at;
        for (const auto& [name, at] : buttons(false)) out << "; header bar's " << name << " at " << at;
        return out.str();
    }

private:
    static std::optional<Extents> extentsOf(const nlohmann::json& part) {
        const auto& e = part.value("extents", nlohmann::json());
        if (!e.is_array() || e.size() != 4) return std::nullopt;
        return Extents{e[0].get<int>(), e[1].get<int>(), e[2].get<int>(), e[3].get<int>()};
    }
    std::vector<std::pair<std::string, Extents>> buttons(bool inTheBand) const {
        std::vector<std::pair<std::string, Extents>> found;
        const int top = pageTop();
        for (const auto& part : parts_) {
            const std::string name = part.value("name", "");
            const auto at = extentsOf(part);
            if (part.value("role", "") != "push button" || !at ||
                (name != "Close" && name != "Minimize" && name != "Maximize"))
                continue;
            if ((at->y >= top) == inTheBand) found.emplace_back(name, *at);
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second.x < b.second.x; });
        return found;
    }

    nlohmann::json parts_ = nlohmann::json::array();
};

// The host on the test page under one display server, and one pair of hands.
class ChromeTest : public ::testing::Test {
protected:
    virtual DisplayKind serverKind() const = 0;

    void SetUp() override {
        server = &displayServer(serverKind());
        ASSERT_TRUE(server->ready()) << server->log();
        // The X server is shared by the whole test binary; its window manager runs only while
        // a test of the window needs one.
        if (x11Server()) {
            windowManager = std::make_unique<WindowManager>();
            ASSERT_TRUE(windowManager->ready()) << "openbox did not start";
        }
        hands = server->hands();
        ASSERT_EQ(hands->problem(), "");
        quor.display = server;
    }
    void TearDown() override {
        hands.reset();
        quor.stop();
        windowManager.reset();
    }

    bool x11Server() const { return serverKind() == DisplayKind::X11; }
    std::string report() const { return quor.pageReport(); }
    std::string presses() const { return field(report(), "presses"); }
    std::string chromes() const { return field(report(), "chrome"); }
    Point pageSize() const { return pair(field(report(), "size")).value_or(Point{}); }
    int moves() const { return number(field(report(), "moves")); }
    ::testing::AssertionResult reportShows(const std::string& name, const std::string& value,
                                           std::chrono::milliseconds timeout = 20s) const {
        if (quor.waitForReport([&](const std::string& r) { return field(r, name) == value; }, timeout))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the page reports \"" << report() << "\", not " << name << ":"
                                             << value << "\n" << quor.log();
    }

    // Starts the host on the test page, waits until the page has reported its band, and finds
    // the page on the screen from where it sees the pointer.
    void start(const std::string& chrome = "u1f0") {
        quor.start({"--bundle", kBundle});
        ASSERT_TRUE(quor.waitForReport([&](const std::string& r) { return field(r, "chrome") == chrome; }, 60s))
            << "report: " << report() << "\n" << quor.log() << (x11Server() ? "" : server->log());
        if (x11Server()) window = quor.windowId().value_or("");
        ASSERT_NO_FATAL_FAILURE(locatePage());
    }

    // Moves the pointer to a point of the screen and returns where the page saw it, once the
    // page has seen it there (or nothing if the page saw no move).
    std::optional<Point> pointerInPage(Point at) {
        // Two moves, a nearby point first: a move to where the pointer already is would be no
        // move, and the page may see one place more than once (entering, then moving). Each
        // report is read once the page has stopped reporting, and the two must be as far apart
        // as the moves were, or a report was read too early and the pair is made again.
        const Point aside{3, 2};
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::optional<Point> seen[2];
            for (int i = 0; i < 2; ++i) {
                const Point step = i == 0 ? at + aside : at;
                const int before = moves();
                hands->moveTo(step.x, step.y);
                if (!quor.waitForReport([&](const std::string& r) { return number(field(r, "moves")) > before; }, 10s))
                    return std::nullopt;
                seen[i] = settledPointer();
            }
            // (Under X11 the page's rows may be a fraction of a pixel off the screen's, so one
            // of the two reports may be rounded the other way.)
            if (seen[0] && seen[1] && std::abs((*seen[0] - *seen[1]).x - aside.x) <= 1 &&
                std::abs((*seen[0] - *seen[1]).y - aside.y) <= 1)
                return seen[1];
        }
        return std::nullopt;
    }
    // The pointer the page reports once its reports have stood still for half a second.
    std::optional<Point> settledPointer() const {
        std::string last = report();
        int still = 0;
        waitFor([&] {
            const std::string now = report();
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 5;
        }, 10s);
        return pair(field(last, "pointer"));
    }

    // The page's top left corner on the screen, found from a point the window surely covers.
    void locatePage() {
        const Point centre{server->width() / 2 - 37, server->height() / 2 + 23};
        const auto seen = pointerInPage(centre);
        ASSERT_TRUE(seen) << "the page did not see the pointer at " << centre << ": " << report();
        page = centre - *seen;
        const Point size = pageSize();
        ASSERT_GT(size.x, 600) << report();
        // The pointer waits outside the band, where it highlights no window button.
        hands->moveTo(page.x + size.x - 40, page.y + kBandHeight + 60);
    }

    // Gives the window the keyboard: under Wayland no client may take it, so the hands click
    // the band, where a click that does not move is no press for the page.
    void focusWindow() {
        if (x11Server()) return (void)x11({"xdotool", "windowactivate", "--sync", window});
        const Point at = onScreen(grip());
        hands->moveTo(at.x, at.y);
        hands->click();
    }

    // A point of the band away from the window buttons and the page's hole, in the page.
    Point grip() const { return {pageSize().x - 120, kBandHeight / 2}; }
    // The middle of the page's hole (an input at 300,16 sized 240x40 in the page).
    Point inHole() const { return {300 + 120, 16 + 20}; }
    Point onScreen(Point inPage) const { return page + inPage; }

    // A distance to move the window by that keeps it on the screen.
    Point travel() const {
        return {page.x > 300 ? -170 : 170, page.y > 100 ? -60 : 60};
    }

    // Presses at a point of the page, moves the pointer by the given distance and lets go. The
    // window manager takes the pointer over only once the host has asked it to move the
    // window, which may come after the first moves: the pointer keeps stirring at its
    // destination, one pixel aside and back, until the window manager has it (under X11: the
    // window has followed; under Wayland: the pointer has left the page, which a grab does).
    ::testing::AssertionResult pressAndMove(Point from, Point by, bool expectMove) {
        const Point start = onScreen(from), end = start + by;
        const int leftBefore = number(field(report(), "left"));
        const auto xStart = x11Server() ? position(window) : std::nullopt;
        hands->moveTo(start.x, start.y);
        hands->press();
        for (int step = 1; step <= 4; ++step) hands->moveTo(start.x + by.x * step / 4, start.y + by.y * step / 4);
        bool grabbed = false;
        if (expectMove) {
            int round = 0;
            grabbed = waitFor([&] {
                const bool aside = round++ % 2 == 1;
                hands->moveTo(end.x + (aside ? 1 : 0), end.y);
                if (aside) return false;
                if (x11Server()) return xStart && position(window) == *xStart + by;
                return number(field(report(), "left")) > leftBefore;
            }, 20s);
            hands->moveTo(end.x, end.y);
        }
        hands->release();
        if (expectMove && !grabbed)
            return ::testing::AssertionFailure() << "the window manager never took the pointer: " << report();
        return ::testing::AssertionSuccess();
    }

    // Where the page sees a point of the screen, after the window may have moved.
    ::testing::AssertionResult pageIsAt(Point expected, Point probe) {
        const auto seen = pointerInPage(expected + probe);
        if (!seen) return ::testing::AssertionFailure() << "the page saw no pointer: " << report();
        const Point actual = expected + probe - *seen;
        // The page's pixels may sit half a pixel off the screen's (its top edge is where the
        // menu bar ends), so one pixel either way is where the page rounds a pointer to.
        if (std::abs(actual.x - expected.x) <= 1 && std::abs(actual.y - expected.y) <= 1)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the page is at " << actual << ", expected at " << expected
                                             << " (it was at " << page << ")";
    }

    // The window's parts are read over the desktop's accessibility bus, which the host joins
    // as it starts: call before start().
    void readTheWindowsParts() {
        bus = std::make_unique<AccessibilityBus>(quor);
        ASSERT_TRUE(bus->ready()) << readFile(quor.home / "at-spi.log").value_or("");
    }
    // The window's parts once expected holds for them (as last read, when it never does).
    WindowParts partsWhen(const std::function<bool(const WindowParts&)>& expected) const {
        WindowParts parts;
        waitFor([&] { return expected(parts = WindowParts(bus->chrome("quor"))); }, 20s);
        return parts;
    }
    // Whether a menu of the host is open, as the accessibility bus shows it.
    bool menuOpen() const { return !bus->menus("quor").empty(); }

    // The desktop's choice of window buttons, before start(): close, minimise and zoom, the
    // layout every desktop but GNOME has by default (GNOME shows only close). Under X11 that
    // is GTK's own default, which no desktop changes here; under Wayland GTK reads GNOME's
    // setting, from the host's own settings here (no settings portal runs).
    void allThreeWindowButtons() {
        if (x11Server()) return;
        quor.extraEnvironment["GSETTINGS_BACKEND"] = "keyfile";
        writeFile(quor.configHome() / "glib-2.0" / "settings" / "keyfile",
                  "[org/gnome/desktop/wm/preferences]\nbutton-layout='appmenu:minimize,maximize,close'\n");
    }

    DisplayServer* server = nullptr;
    std::unique_ptr<WindowManager> windowManager;
    std::unique_ptr<Hands> hands;
    Quor quor;
    std::unique_ptr<AccessibilityBus> bus;
    std::string window;  // X11 only
    Point page;          // the page's top left corner on the screen
};

// A fixture run under each display server.
template <class Base = ChromeTest>
class OnEachServer : public Base, public ::testing::WithParamInterface<DisplayKind> {
protected:
    DisplayKind serverKind() const override { return this->GetParam(); }
};

class WindowChrome : public OnEachServer<> {};

const auto kServers = ::testing::Values(DisplayKind::X11, DisplayKind::Wayland);
std::string serverName(const ::testing::TestParamInfo<DisplayKind>& info) { return displayName(info.param); }

TEST_P(WindowChrome, APressAndMoveInTheBandMovesTheWindowByThePointersDistance) {
    start();
    const Point by = travel();
    ASSERT_TRUE(pressAndMove(grip(), by, true));
    EXPECT_TRUE(pageIsAt(page + by, grip() + Point{4, 3}));

    // The press that started the drag never reached the page: the next press the page hears
    // is the one in its hole.
    page = page + by;
    const Point hole = onScreen(inHole());
    hands->moveTo(hole.x, hole.y);
    hands->click();
    EXPECT_TRUE(reportShows("presses", "hole"));
}

TEST_P(WindowChrome, APressAndMoveInAHoleReachesThePageAndLeavesTheWindowWhereItIs) {
    start();
    ASSERT_TRUE(pressAndMove(inHole(), {-100, 50}, false));
    ASSERT_TRUE(reportShows("presses", "hole"));
    EXPECT_TRUE(pageIsAt(page, inHole()));
}

// Where the band's window buttons belong: close, minimise and zoom from the left, the first
// frame 20 points in, each next one the theme's own spacing further on, all centred 36 points
// below the band's top. What the accessibility bus tells is where each button's icon lies in
// the window; an icon lies inside its button's frame, and the frames, one spacing apart, do not
// overlap, so the first icon lies between 20 points in and one spacing further.
constexpr int kButtonsX = 20;
::testing::AssertionResult buttonsLaidOutInTheBand(const WindowParts& parts) {
    const auto buttons = parts.bandButtons();
    std::vector<std::string> names;
    for (const auto& [name, at] : buttons) names.push_back(name);
    if (names != std::vector<std::string>{"Close", "Minimize", "Maximize"})
        return ::testing::AssertionFailure() << "not close, minimise and zoom in the band: " << parts.describe();
    const int spacing = buttons[1].second.x - buttons[0].second.x;
    if (spacing <= 0 || buttons[2].second.x - buttons[1].second.x != spacing)
        return ::testing::AssertionFailure() << "the buttons are not evenly spaced: " << parts.describe();
    const Extents& first = buttons[0].second;
    // The page, and with it the band, spans the window from its left edge.
    const int x = first.x - parts.pageLeft();
    if (x < kButtonsX || x + first.width > kButtonsX + spacing)
        return ::testing::AssertionFailure() << "the close button is not 20 points in: " << parts.describe();
    for (const auto& [name, at] : buttons)
        if (std::abs(at.centreY() - parts.pageTop() - kButtonsCentreY) > 1.0)
            return ::testing::AssertionFailure() << name << " is not centred " << kButtonsCentreY
                                                 << " points below the band's top (at " << parts.pageTop()
                                                 << "): " << parts.describe();
    return ::testing::AssertionSuccess();
}

// The window buttons as the accessibility bus places them, under both servers; under X11 the
// screen shows them drawn there too: the only things in the band left of the hole that are not
// the band's colour, three separate shapes.
class WindowButtons : public OnEachServer<> {};

TEST_P(WindowButtons, TheWindowButtonsAreCentred36PointsBelowTheTopOfTheBand) {
    allThreeWindowButtons();
    ASSERT_NO_FATAL_FAILURE(readTheWindowsParts());
    start();
    EXPECT_TRUE(buttonsLaidOutInTheBand(partsWhen([](const WindowParts& p) { return buttonsLaidOutInTheBand(p); })));
    if (!x11Server()) return;
    Box band;
    Screenshot shot;
    ASSERT_TRUE(waitFor([&] {
        shot = Screenshot::take();
        band = bandOnScreen(shot);
        return !band.empty() && band.bottom - band.top + 1 == kBandHeight;
    }, 20s)) << "no band on the screen";
    int shapes = 0;
    const Box buttons = buttonsIn(shot, band, &shapes);
    ASSERT_FALSE(buttons.empty()) << "no window buttons drawn in the band";
    EXPECT_EQ(shapes, 3) << "close, minimise and maximise";
    const double centre = (buttons.top + buttons.bottom + 1) / 2.0 - band.top;
    EXPECT_NEAR(centre, kButtonsCentreY, 1.0) << "buttons from " << buttons.top - band.top << " to "
                                              << buttons.bottom - band.top;
}

// Full screen is the page's, as a native full-screen window is: the menu bar and the window
// buttons leave it, the page has the whole screen with its band at the top edge, and the menu
// is still there on F10, as a pop-up that Escape or a choice closes without bringing the bar
// back. Leaving full screen puts the menu bar and the buttons back where they were. The page
// tells its size and what it was told of full screen; the accessibility bus tells what the
// window shows around it and where; under X11 the screen shows what is drawn, as well.
class FullScreen : public OnEachServer<> {
protected:
    void SetUp() override {
        OnEachServer::SetUp();
        if (HasFatalFailure()) return;
        allThreeWindowButtons();
        ASSERT_NO_FATAL_FAILURE(readTheWindowsParts());
    }

    Point screen() const { return {server->width(), server->height()}; }
    ::testing::AssertionResult pageSizeBecomes(Point size) const {
        if (quor.waitForReport([&](const std::string& r) { return pair(field(r, "size")) == size; }, 20s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the page reports \"" << report() << "\", not size " << size.x << "x"
                                             << size.y;
    }

    // X11 only: the band on the screen once it is drawn as expected.
    Box bandWhen(const std::function<bool(const Screenshot&, const Box&)>& expected) {
        Box band;
        waitFor([&] {
            const Screenshot shot = Screenshot::take();
            band = bandOnScreen(shot);
            return !band.empty() && expected(shot, band);
        }, 20s);
        return band;
    }
    static int buttonCount(const Screenshot& shot, const Box& band) {
        int shapes = 0;
        buttonsIn(shot, band, &shapes);
        return shapes;
    }
    static bool spansTheScreen(const Screenshot& shot, const Box& band) {
        return band.top == 0 && band.left == 0 && band.right == shot.width - 1;
    }
};

TEST_P(FullScreen, F11GivesThePageTheWholeScreenAndItsMenuTakesItBack) {
    start();
    const Point windowedSize = pageSize();
    const auto windowedChrome = [](const WindowParts& p) { return p.menuBar() && buttonsLaidOutInTheBand(p); };
    const WindowParts windowed = partsWhen(windowedChrome);
    ASSERT_TRUE(windowedChrome(windowed)) << windowed.describe();
    const Box windowedBand =
        x11Server() ? bandWhen([](const Screenshot&, const Box& b) { return b.bottom - b.top + 1 == kBandHeight; })
                    : Box{};
    focusWindow();
    hands->keys("F11");
    ASSERT_TRUE(reportShows("chrome", "u1f0>u1f1"));
    EXPECT_TRUE(pageSizeBecomes(screen()));
    const auto fullScreenChrome = [](const WindowParts& p) { return !p.menuBar() && p.bandButtons().empty(); };
    const WindowParts full = partsWhen(fullScreenChrome);
    EXPECT_TRUE(fullScreenChrome(full)) << full.describe();
    if (x11Server()) {
        const Box band = bandWhen([](const Screenshot& shot, const Box& b) {
            return spansTheScreen(shot, b) && buttonCount(shot, b) == 0;
        });
        const Screenshot shot = Screenshot::take();
        EXPECT_TRUE(spansTheScreen(shot, band) && buttonCount(shot, band) == 0)
            << "band from " << band.left << "," << band.top << " to " << band.right << "," << band.bottom << ", "
            << buttonCount(shot, band) << " buttons in it";
    }
    // The page fills the screen from its top left corner; its band drags nothing there.
    hands->moveTo(server->width() - 120, kBandHeight / 2);
    hands->click();
    EXPECT_TRUE(reportShows("presses", "band"));

    hands->keys("F10");
    ASSERT_TRUE(waitFor([&] { return menuOpen(); }, 20s)) << "F10 opened no menu";
    const WindowParts withTheMenu(bus->chrome("quor"));
    EXPECT_FALSE(withTheMenu.menuBar()) << "the menu bar came back with the menu: " << withTheMenu.describe();
    EXPECT_EQ(pageSize(), screen()) << report();
    if (x11Server()) {
        EXPECT_EQ(bandOnScreen(Screenshot::take()).top, 0) << "the menu bar came back with the menu";
    }
    hands->keys("Escape");
    EXPECT_TRUE(waitFor([&] { return !menuOpen(); }, 20s)) << "Escape left the menu open";

    hands->keys("F11");
    ASSERT_TRUE(reportShows("chrome", "u1f0>u1f1>u1f0"));
    EXPECT_TRUE(pageSizeBecomes(windowedSize));
    const WindowParts after = partsWhen(
        [&](const WindowParts& p) { return windowedChrome(p) && p.pageTop() == windowed.pageTop(); });
    EXPECT_TRUE(after.menuBar()) << after.describe();
    EXPECT_EQ(after.pageTop(), windowed.pageTop()) << after.describe();
    EXPECT_TRUE(buttonsLaidOutInTheBand(after));
    if (x11Server()) {
        const Box band = bandWhen([&](const Screenshot& shot, const Box& b) {
            return b.top == windowedBand.top && buttonCount(shot, b) == 3;
        });
        EXPECT_EQ(band.top, windowedBand.top);
        EXPECT_EQ(buttonCount(Screenshot::take(), band), 3);
    }
}

// With the desktop's header bar chosen, full screen takes the header bar and the menu bar away
// as well, and leaving it brings both back: the title-bar choice stays as the user left it.
// (GTK keeps a header bar it hides for full screen in the accessibility tree, with the places
// it had: that the page has the whole screen is what shows it gone.)
TEST_P(FullScreen, FullScreenWithTheHeaderBarLeavesTheChoiceAsItWas) {
    writeFile(quor.configHome() / "Corvane" / "defaults.json", "{\"cvTitleBar\": false}");
    start("u0f0");
    const Point windowedSize = pageSize();
    const auto headerBarChrome = [](const WindowParts& p) {
        return p.menuBar() && p.headerBarButtons().size() == 3 && p.bandButtons().empty();
    };
    const WindowParts windowed = partsWhen(headerBarChrome);
    ASSERT_TRUE(headerBarChrome(windowed)) << windowed.describe();
    const Box windowedBand =
        x11Server() ? bandWhen([](const Screenshot&, const Box& b) { return b.bottom - b.top + 1 == kBandHeight; })
                    : Box{};
    focusWindow();
    hands->keys("F11");
    ASSERT_TRUE(reportShows("chrome", "u0f0>u0f1"));
    EXPECT_TRUE(pageSizeBecomes(screen()));
    const WindowParts full = partsWhen([](const WindowParts& p) { return !p.menuBar(); });
    EXPECT_FALSE(full.menuBar()) << full.describe();
    if (x11Server()) {
        const Box band = bandWhen([](const Screenshot& shot, const Box& b) { return spansTheScreen(shot, b); });
        EXPECT_TRUE(spansTheScreen(Screenshot::take(), band))
            << "band from " << band.left << "," << band.top << " to " << band.right;
    }
    hands->keys("F11");
    ASSERT_TRUE(reportShows("chrome", "u0f0>u0f1>u0f0"));
    EXPECT_TRUE(pageSizeBecomes(windowedSize));
    const WindowParts after = partsWhen(
        [&](const WindowParts& p) { return headerBarChrome(p) && p.pageTop() == windowed.pageTop(); });
    EXPECT_TRUE(headerBarChrome(after)) << after.describe();
    EXPECT_EQ(after.pageTop(), windowed.pageTop()) << after.describe();
    if (x11Server()) {
        const Box band = bandWhen([&](const Screenshot&, const Box& b) { return b.top == windowedBand.top; });
        EXPECT_EQ(band.top, windowedBand.top);
    }
}

// Full screen is the host's own change of the window; the page hears of it both ways, and the
// band does not drag a window that fills the screen.
TEST_P(WindowChrome, F11ReachesThePageAsFullScreenOnThenOff) {
    start();
    const Point windowed = pageSize();
    focusWindow();
    hands->keys("F11");
    ASSERT_TRUE(reportShows("chrome", "u1f0>u1f1"));
    if (x11Server()) {
        EXPECT_TRUE(waitFor([&] { return hasState(window, "_NET_WM_STATE_FULLSCREEN"); }, 20s)) << windowState(window);
    }
    // The page widens with the window to (under X11 nearly: GTK keeps its frame's border when
    // there is no compositor) the width of the screen.
    ASSERT_TRUE(quor.waitForReport([&](const std::string& r) {
        return pair(field(r, "size")).value_or(Point{}).x > windowed.x;
    }, 20s)) << report();
    if (!x11Server()) {
        EXPECT_EQ(pageSize().x, server->width()) << report();
    }

    ASSERT_NO_FATAL_FAILURE(locatePage());
    const Point at = onScreen(grip());
    hands->moveTo(at.x, at.y);
    hands->click();
    EXPECT_TRUE(reportShows("presses", "band"));

    hands->keys("F11");
    EXPECT_TRUE(reportShows("chrome", "u1f0>u1f1>u1f0"));
    EXPECT_TRUE(quor.waitForReport([&](const std::string& r) { return pair(field(r, "size")) == windowed; }, 20s))
        << report();
    if (x11Server()) {
        EXPECT_TRUE(waitFor([&] { return !hasState(window, "_NET_WM_STATE_FULLSCREEN"); }, 20s)) << windowState(window);
    }
}

// The View menu's "Quor Title Bar" switches the running window to the standard header bar and
// back: the page moves down under the header bar, hears of each mode, and moves back to where
// it was. The menu is driven from the keyboard, as a user without a pointer would: F10 opens
// the first menu, Right walks to View, Up wraps to its last item.
TEST_P(WindowChrome, TheTitleBarItemOfTheViewMenuSwitchesToTheHeaderBarAndBack) {
    start();
    const auto toggleFromTheMenu = [&] {
        focusWindow();
        hands->keys("F10");
        if (x11Server()) {
            ASSERT_TRUE(waitFor([] { return !openPopupHeights().empty(); }, 20s)) << "F10 opened no menu";
        } else {
            std::this_thread::sleep_for(500ms);
        }
        for (int menu = 0; menu < 3; ++menu) {
            const auto before = x11Server() ? openPopupHeights() : std::vector<int>{};
            hands->keys("Right");
            // Each menu has its own height; a pop-up that keeps its height is still the one
            // before, so the next key waits for the change. Under Wayland no test can see a
            // pop-up: the keys keep a pace a person's would.
            if (x11Server()) {
                ASSERT_TRUE(waitFor([&] {
                    auto now = openPopupHeights();
                    return !now.empty() && now != before;
                }, 20s)) << "Right did not open the next menu";
            } else {
                std::this_thread::sleep_for(500ms);
            }
        }
        hands->keys("Up");
        std::this_thread::sleep_for(300ms);
        hands->keys("Return");
        if (x11Server()) {
            ASSERT_TRUE(waitFor([] { return openPopupHeights().empty(); }, 20s)) << "the menu stayed open";
        }
    };
    const Point windowedPage = page;

    toggleFromTheMenu();
    ASSERT_TRUE(reportShows("chrome", "u1f0>u0f0"));
    ASSERT_NO_FATAL_FAILURE(locatePage());
    EXPECT_GT(page.y, windowedPage.y) << "no header bar above the page";

    toggleFromTheMenu();
    ASSERT_TRUE(reportShows("chrome", "u1f0>u0f0>u1f0"));
    EXPECT_TRUE(pageIsAt(windowedPage, grip() + Point{0, kBandHeight}));
}

// The first button of the band is the close button, its left edge 20 points in and its centre
// 36 points down: a click there closes the window, which quits, and a click below it is a
// click on the band, which does nothing. (Under Wayland this is how a test finds a button: the
// page cannot see one, and no screenshot can be taken.)
TEST_P(WindowChrome, TheCloseButtonSitsAtTheStartOfTheBandAndQuits) {
    start();
    const Point belowTheButton = onScreen({32, 36 + 20});
    hands->moveTo(belowTheButton.x, belowTheButton.y);
    hands->click();
    EXPECT_TRUE(pageIsAt(page, grip()));
    EXPECT_EQ(presses(), "") << "a press in the band reached the page";

    const Point onTheButton = onScreen({32, 36});
    hands->moveTo(onTheButton.x, onTheButton.y);
    hands->click();
    EXPECT_EQ(quor.waitForExit(20s), 0) << report() << "\n" << quor.log();
}

// A page that asks one alert after another holds only itself: the window's own close button
// still takes a click and quits through the page's flush, and a click on the page meanwhile
// never reaches it, not even once its question is answered.
TEST_P(WindowChrome, TheCloseButtonStillQuitsWhileThePageAsksAgainAndAgain) {
    start();
    focusWindow();
    hands->keys("a");
    ASSERT_TRUE(quor.waitForReport([](const std::string& r) { return number(field(r, "asked")) >= 1; }, 20s))
        << report();
    if (x11Server()) ASSERT_TRUE(shownWindow("^Again$")) << "no alert";
    else std::this_thread::sleep_for(1s);  // nothing tells a test when the alert is up

    const Point hole = onScreen(inHole());
    hands->moveTo(hole.x, hole.y);
    hands->click();
    const Point onTheButton = onScreen({32, 36});
    hands->moveTo(onTheButton.x, onTheButton.y);
    hands->click();
    EXPECT_EQ(quor.waitForExit(20s), 0) << report() << "\n" << quor.log();
    const auto flushed = readFile(quor.dataHome() / "Corvane" / "Store" / "Zmx1c2hlZA.json");
    ASSERT_TRUE(flushed) << "the page's flush stored nothing";
    EXPECT_GE(number(field(*flushed, "asked")), 1) << *flushed;
    EXPECT_EQ(field(*flushed, "presses"), "") << "a click reached the page while it asked";
}

INSTANTIATE_TEST_SUITE_P(Servers, WindowChrome, kServers, serverName);
INSTANTIATE_TEST_SUITE_P(Servers, WindowButtons, kServers, serverName);
INSTANTIATE_TEST_SUITE_P(Servers, FullScreen, kServers, serverName);

// The desktop's setting for a double-click on a title bar, as each display server has it. On
// X11 GTK hears it from the XSettings manager (GNOME's settings daemon, Xfce's and KDE's serve
// GTK's settings that way), here xsettingsd serving Gtk/TitlebarDoubleClick; it can change
// while the host runs, and without a manager GTK's own default holds: maximise. On Wayland
// mutter takes the title bar's gestures itself and does what GNOME's own setting says, which
// can change while it runs as well.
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

class DoubleClickTest : public ChromeTest {
protected:
    // What the desktop says, the way this display server's desktop says it.
    ::testing::AssertionResult desktopSays(const char* action) {
        if (!action) return ::testing::AssertionSuccess();
        if (x11Server() ? xsettings.serve("Gtk/TitlebarDoubleClick", action)
                        : server->setGnomeSetting("org/gnome/desktop/wm/preferences", "action-double-click-titlebar",
                                                  std::string("'") + action + "'"))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the desktop's setting could not be served";
    }
    void startWithSlowDoubleClicks() {
        // A whole second for the second click, so that a busy machine's delay between the two
        // clicks is not taken for two single clicks.
        writeFile(quor.configHome() / "gtk-4.0" / "settings.ini", "[Settings]\ngtk-double-click-time=1000\n");
        start();
    }
    void doubleClickTheBand() {
        const Point at = onScreen(grip());
        hands->moveTo(at.x, at.y);
        hands->click(2);
    }
    // Whether the window is minimised, within timeout. No Wayland client learns that it was:
    // there, the pointer moves over where the page was until the page no longer sees a move
    // (a page that is there reports one within a moment).
    bool minimisedWithin(std::chrono::milliseconds timeout) {
        if (x11Server()) return waitFor([&] { return hasState(window, "_NET_WM_STATE_HIDDEN"); }, timeout);
        return waitFor([&] {
            const Point below = onScreen(grip() + Point{nudges++ % 2 * 3, kBandHeight});
            const int before = moves();
            hands->moveTo(below.x, below.y);
            return !quor.waitForReport([&](const std::string& r) { return number(field(r, "moves")) > before; }, 5s);
        }, timeout);
    }

    XSettings xsettings{quor.home};
    int nudges = 0;  // a move to where the pointer already is would be no move
};

struct DoubleClick {
    const char* setting;  // nullptr: the desktop says nothing
    enum { Maximised, Minimised, Unchanged } outcome;
};
void PrintTo(const DoubleClick& click, std::ostream* out) { *out << (click.setting ? click.setting : "unset"); }

class DoubleClickInTheBand : public DoubleClickTest,
                             public ::testing::WithParamInterface<std::tuple<DisplayKind, DoubleClick>> {
protected:
    DisplayKind serverKind() const override { return std::get<0>(GetParam()); }
    const DoubleClick& doubleClick() const { return std::get<1>(GetParam()); }
};

TEST_P(DoubleClickInTheBand, DoesWhatTheDesktopSettingSays) {
    ASSERT_TRUE(desktopSays(doubleClick().setting));
    startWithSlowDoubleClicks();
    const Point windowed = pageSize();
    doubleClickTheBand();
    switch (doubleClick().outcome) {
    case DoubleClick::Maximised:
        if (x11Server()) {
            EXPECT_TRUE(waitFor([&] { return hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT"); }, 20s))
                << windowState(window);
            EXPECT_TRUE(hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ")) << windowState(window);
        } else {
            EXPECT_TRUE(quor.waitForReport([&](const std::string& r) {
                return pair(field(r, "size")).value_or(Point{}).x == server->width();
            }, 20s)) << report();
        }
        break;
    case DoubleClick::Minimised:
        EXPECT_TRUE(minimisedWithin(10s)) << report() << (x11Server() ? windowState(window) : "");
        break;
    case DoubleClick::Unchanged:
        // Nothing to wait for: the window manager is given time to act on a wrong request.
        std::this_thread::sleep_for(2s);
        if (x11Server()) {
            const auto state = windowState(window);
            for (const char* changed : {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_HIDDEN"})
                EXPECT_FALSE(hasState(window, changed)) << state;
        }
        EXPECT_EQ(pageSize(), windowed) << report();
        EXPECT_TRUE(pageIsAt(page, grip() + Point{0, kBandHeight}));
        break;
    }
    EXPECT_EQ(presses(), "") << "a press in the band reached the page";
}

INSTANTIATE_TEST_SUITE_P(Settings, DoubleClickInTheBand,
                         ::testing::Combine(kServers,
                                            ::testing::Values(DoubleClick{nullptr, DoubleClick::Maximised},
                                                              DoubleClick{"toggle-maximize", DoubleClick::Maximised},
                                                              DoubleClick{"minimize", DoubleClick::Minimised},
                                                              DoubleClick{"none", DoubleClick::Unchanged})),
                         [](const auto& info) {
                             const DoubleClick& click = std::get<1>(info.param);
                             std::string name = click.setting ? click.setting : "unset";
                             std::replace(name.begin(), name.end(), '-', '_');
                             return displayName(std::get<0>(info.param)) + "_" + name;
                         });

// The desktop's change reaches the running window: once it has, a double-click does the new
// action. Under X11 GTK hears the change from the XSettings manager; under Wayland mutter
// reads GNOME's setting anew. Either hears it a moment after it is made, and nothing tells a
// test when: a double-click that comes before still does nothing, so the band is
// double-clicked again until the window goes.
class DoubleClickWhileRunning : public OnEachServer<DoubleClickTest> {};

TEST_P(DoubleClickWhileRunning, FollowsTheDesktopSettingAsItChanges) {
    ASSERT_TRUE(desktopSays("none"));
    startWithSlowDoubleClicks();
    const Point windowed = pageSize();
    doubleClickTheBand();
    std::this_thread::sleep_for(2s);  // the window manager is given time to act on a wrong request
    if (x11Server()) {
        EXPECT_FALSE(hasState(window, "_NET_WM_STATE_HIDDEN")) << windowState(window);
        EXPECT_FALSE(hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT")) << windowState(window);
    }
    EXPECT_EQ(pageSize(), windowed) << report();
    EXPECT_TRUE(pageIsAt(page, grip() + Point{0, kBandHeight}));

    ASSERT_TRUE(desktopSays("minimize"));
    int doubleClicks = 0;
    EXPECT_TRUE(waitFor([&] {
        // Past the double-click time since the last click, so that these two clicks are a
        // double-click of their own and not the third and fourth of the one before.
        std::this_thread::sleep_for(1200ms);
        ++doubleClicks;
        doubleClickTheBand();
        return minimisedWithin(5s);
    }, 40s)) << doubleClicks << " double-clicks left the window: " << report()
             << (x11Server() ? windowState(window) : "");
    EXPECT_EQ(presses(), "") << "a press in the band reached the page";
}

INSTANTIATE_TEST_SUITE_P(Servers, DoubleClickWhileRunning, kServers, serverName);

}  // namespace
}  // namespace quor::backend
