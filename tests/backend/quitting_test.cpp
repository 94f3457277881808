// Quitting the real host: every way of asking ends it within the flush limit with the page's
// last store entries on disk, and a new start right after a quit always gets its window.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "backend/display_server.h"
#include "backend/harness.h"
#include "backend/host_dialogs.h"
#include "backend/session_manager.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

const fs::path kBundles = fs::path(QUOR_TEST_DATA) / "bundles";
const std::string kQuitting = (kBundles / "quitting").string();
// The flush limit, and time for the process to end on a busy machine.
constexpr auto kQuitLimit = 3s + 3s;

std::string started(int n, int before, const std::string& flushed) {
    return "started:" + std::to_string(n) + " before:" + std::to_string(before) + " flushed:" + flushed;
}

TEST(Quitting, SignalsQuitThroughTheFlushAndKeepWhatTheStoreAccepted) {
    Quor quor;
    quor.start({"--bundle", kQuitting});
    ASSERT_TRUE(quor.waitForTitle(started(1, 0, "none"), 60s)) << quor.log();
    // The page's last put is still in flight and its flush puts one more.
    quor.signal(SIGTERM);
    EXPECT_EQ(quor.waitForExit(kQuitLimit), 0) << quor.log();

    quor.start({"--bundle", kQuitting});
    ASSERT_TRUE(quor.waitForTitle(started(2, 4 << 20, "yes"), 60s))
        << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
    for (int sig : {SIGINT, SIGHUP}) {
        quor.signal(sig);
        EXPECT_EQ(quor.waitForExit(kQuitLimit), 0) << sig;
        quor.start({"--bundle", kQuitting});
        ASSERT_TRUE(quor.waitForTitle(started(sig == SIGINT ? 3 : 4, 4 << 20, "yes"), 60s)) << quor.log();
    }
}

// Ctrl+C in the terminal that started Quor, closing that terminal, and a kill of the process
// group reach every process of the group at once; the web process that runs the page's flush
// used to be one of them. The launcher is the only one there now: it tells the host, which
// quits through the flush.
// The keys a user quits with, under each display server: the menu's Ctrl+Q, and the desktop's
// own Alt+F4, which asks the window to close (GNOME's compositor and openbox alike).
class QuittingFromTheKeyboard : public ::testing::TestWithParam<DisplayKind> {};

TEST_P(QuittingFromTheKeyboard, CtrlQAndAltF4QuitThroughTheFlush) {
    DisplayServer& server = displayServer(GetParam());
    ASSERT_TRUE(server.ready()) << server.log();
    std::unique_ptr<WindowManager> windowManager;
    if (GetParam() == DisplayKind::X11) windowManager = std::make_unique<WindowManager>();
    for (const char* keys : {"ctrl+q", "alt+F4"}) {
        SCOPED_TRACE(keys);
        Quor quor;
        quor.display = &server;
        auto hands = server.hands();
        ASSERT_EQ(hands->problem(), "");
        quor.start({"--bundle", kQuitting});
        ASSERT_TRUE(quor.waitForReport([](const std::string& r) { return r == started(1, 0, "none"); }, 60s))
            << quor.pageReport() << "\n" << quor.log();
        // Under Wayland the compositor gives a new window the keyboard itself.
        if (GetParam() == DisplayKind::X11)
            capture({"xdotool", "windowactivate", "--sync", quor.windowId().value_or("")}, {{"DISPLAY", testDisplay()}});
        hands->keys(keys);
        EXPECT_EQ(quor.waitForExit(kQuitLimit), 0) << quor.log();
        EXPECT_EQ(readFile(quor.dataHome() / "Corvane" / "Store" / "Zmx1c2hlZA.json"), "yes") << quor.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, QuittingFromTheKeyboard, ::testing::Values(DisplayKind::X11, DisplayKind::Wayland),
                         [](const auto& info) { return displayName(info.param); });

TEST(Quitting, SignalsToTheWholeProcessGroupStillSaveThePagesWork) {
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        Quor quor;  // start() gives it a process group of its own, as a terminal does
        quor.start({"--bundle", kQuitting});
        ASSERT_TRUE(quor.waitForTitle(started(1, 0, "none"), 60s)) << quor.log();
        quor.signalGroup(sig);
        EXPECT_EQ(quor.waitForExit(kQuitLimit), 0) << quor.log();
        const fs::path store = quor.dataHome() / "Corvane" / "Store";
        EXPECT_EQ(readFile(store / "Zmx1c2hlZA.json"), "yes") << quor.log();  // "flushed", put by the page's flush
    }
}

// A disk that stops answering holds the store's last writes, and the quitting host with them.
// The window goes the moment the quit is answered all the same; the host holds the data folder
// until the writes are done, so a new start waits, says why, and then shows its window with
// what they saved. Never two hosts on the data at once.
TEST(Quitting, AStartWaitsForTheWritesOfAQuitThatTheDiskHoldsUp) {
    Quor quor;
    const fs::path hold = quor.home / "disk-hangs";
    quor.extraEnvironment["LD_PRELOAD"] = QUOR_DISK_HOLD;
    quor.extraEnvironment["QUOR_TEST_DISK_HOLD"] = hold.string();
    quor.start({"--bundle", kQuitting});
    ASSERT_TRUE(quor.waitForTitle(started(1, 0, "none"), 60s)) << quor.log();
    const pid_t first = quor.startedPid();
    const auto firstRuns = [&] { return ::waitpid(first, nullptr, WNOHANG) == 0; };

    writeFile(hold, "");
    quor.signal(SIGTERM);
    // The flush's put waits on the disk, so the flush limit answers the quit.
    EXPECT_TRUE(waitFor([&] { return quor.windowCount(true) == 0; }, kQuitLimit))
        << "the window stayed while the writes wait";
    EXPECT_TRUE(firstRuns());

    quor.start({"--bundle", kQuitting});
    EXPECT_TRUE(waitFor([&] { return quor.log().find("is still finishing its work") != std::string::npos; }, 30s))
        << quor.log();
    EXPECT_TRUE(firstRuns());
    EXPECT_EQ(quor.windowCount(true), 0) << "a second host on the same data";

    fs::remove(hold);
    EXPECT_TRUE(quor.waitForTitle(started(2, 4 << 20, "yes"), 60s))
        << quor.windowTitle().value_or("<no window>") << "\n" << quor.log();
    EXPECT_FALSE(firstRuns());
}

// The tests of quitting through the window under each display server: the host shows its
// window there, and the hands give it keys. Under Wayland the compositor gives each new window
// the keyboard; under X11 the test does.
class QuittingTheWindow : public ::testing::TestWithParam<DisplayKind> {
protected:
    void SetUp() override {
        server = &displayServer(GetParam());
        ASSERT_TRUE(server->ready()) << server->log();
        hands = server->hands();
        ASSERT_EQ(hands->problem(), "");
    }
    void TearDown() override { hands.reset(); }

    // Starts quor on the display server and waits for its page to report report.
    ::testing::AssertionResult start(Quor& quor, const std::string& bundle, const std::string& report) {
        quor.display = server;
        quor.start({"--bundle", (kBundles / bundle).string()});
        if (!quor.waitForReport([&](const std::string& r) { return r == report; }, 60s))
            return ::testing::AssertionFailure() << "the page reports \"" << quor.pageReport() << "\"\n" << quor.log();
        focus(quor);
        return ::testing::AssertionSuccess();
    }
    // Keys are typed as a user's are, through the server's input path (XTEST under X11), to the
    // window that has the keyboard. Keys sent to a window directly (XSendEvent) are synthetic,
    // and GTK now and then drops them while a new window is settling.
    void focus(const Quor& quor) {
        if (GetParam() == DisplayKind::X11)
            capture({"xdotool", "windowfocus", "--sync", quor.windowId().value_or("")}, {{"DISPLAY", testDisplay()}});
    }

    DisplayServer* server = nullptr;
    std::unique_ptr<Hands> hands;
};

long long millisecondsSince1970() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A page waiting in alert(), confirm() or prompt() runs no script, its flush included, until
// the dialog is answered. A quit answers the open dialog, and each one the page goes on
// opening, at once, so the flush runs straight away and the host ends. Left to the 3-second
// limit instead, the flush ran only once the limit had closed the dialog (prompt's was never
// closed at all). So the bound below is behaviour, not speed: the flush has run and the host
// has gone well before the limit would have cut in.
TEST_P(QuittingTheWindow, OpenDialogsAreAnsweredSoTheFlushRunsAtOnce) {
    struct Case {
        const char* key;
        const char* dialog;  // its window's name
        const char* heard;   // the start of the page's last answer when it flushed
    };
    const Case cases[] = {
        {"c", "Go ahead?", "confirm2:false at "},
        {"p", "Name the scene", "prompt3:null at "},
        {"a", "Again", "alert"},  // alert() over and over
    };
    constexpr auto kWellBeforeTheLimit = 2500ms;
    for (const char* quit : {"SIGTERM", "ctrl+q"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(quit) + " over " + c.dialog);
            Quor quor;
            quor.display = server;
            HostDialogs dialogs(quor);
            ASSERT_EQ(dialogs.problem(), "");
            ASSERT_TRUE(start(quor, "dialogs", "dialogs"));
            hands->keys(c.key);
            ASSERT_TRUE(dialogs.await(c.dialog)) << quor.pageReport();

            const long long asked = millisecondsSince1970();
            const auto start = std::chrono::steady_clock::now();
            if (std::string(quit) == "SIGTERM") quor.signal(SIGTERM);
            else hands->keys("ctrl+q");  // the shortcut reaches the host through the dialog
            EXPECT_EQ(quor.waitForExit(kQuitLimit), 0) << quor.log();
            const auto ended = std::chrono::steady_clock::now() - start;

            const auto flushed = readFile(quor.dataHome() / "Corvane" / "Store" / "Zmx1c2hlZA.json").value_or("");
            if (flushed.rfind(c.heard, 0) != 0) {
                ADD_FAILURE() << "the flush stored: " << (flushed.empty() ? "nothing" : flushed);
                continue;
            }
            const long long flushedAt = std::stoll(flushed.substr(flushed.rfind(' ') + 1));
            EXPECT_LT(flushedAt - asked, kWellBeforeTheLimit.count()) << flushed;
            EXPECT_LT(ended, kWellBeforeTheLimit);
        }
    }
}

// Logging out asks the host as the menu's Quit does: it holds the logout while the page saves,
// then ends with what the store accepted on disk. GTK registers the application with the
// session manager on the session bus under either display server.
TEST_P(QuittingTheWindow, TheSessionEndingQuitsThroughTheFlush) {
    Quor quor;
    FakeSessionManager session(quor.busAddress());
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(start(quor, "quitting", started(1, 0, "none")));
    EXPECT_GE(session.registrations(), 1);

    session.queryEndSession();
    EXPECT_TRUE(waitFor([&] { return (session.inhibitedFlags() & 1u) != 0; }, 5s)) << "logout not held";
    EXPECT_EQ(quor.waitForExit(kQuitLimit), 0) << quor.log();
    const fs::path store = quor.dataHome() / "Corvane" / "Store";
    EXPECT_EQ(readFile(store / "Zmx1c2hlZA.json"), "yes");  // "flushed", put by the page's flush
    EXPECT_EQ(readFile(store / "YmVmb3JlLXF1aXQ.json").value_or("").size(), 4u << 20);  // "before-quit"
}

// A quit asked for at any moment of start-up ends the host within the flush limit: before the
// window, while the page loads, and once it shows.
TEST(Quitting, AQuitDuringStartUpFinishesWithinTheLimit) {
    for (auto delay : {0ms, 200ms, 600ms, 1500ms, 3000ms}) {
        SCOPED_TRACE(std::to_string(delay.count()) + " ms after the start");
        Quor quor;
        quor.start({"--bundle", kQuitting});
        std::this_thread::sleep_for(delay);
        quor.signal(SIGTERM);
        // Before its handlers are in place the signal simply ends the process, which is as
        // good: nothing was accepted yet that could be lost.
        EXPECT_TRUE(waitFor([&] { return !quor.running(); }, kQuitLimit)) << quor.log();
    }
}

bool ownsTheBusName(const Quor& quor) {
    auto answer = capture({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                           "app.plotloom.Quor"},
                          {{"DBUS_SESSION_BUS_ADDRESS", quor.busAddress()}});
    return answer.find("true") != std::string::npos;
}

// A new start while the last instance was still finishing its quit used to reach that
// instance over the session bus instead, and exit at once without a window. The new start
// follows as soon as the host has taken the key (it lets go of its bus name then), while the
// page's flush and the teardown are still to come.
TEST_P(QuittingTheWindow, StartingRightAfterCtrlQAlwaysShowsTheWindow) {
    Quor quor;
    ASSERT_TRUE(start(quor, "quitting", started(1, 0, "none")));
    for (int n = 2; n <= 6; ++n) {
        ASSERT_TRUE(waitFor([&] { return ownsTheBusName(quor); }, 5s));
        hands->keys("ctrl+q");
        ASSERT_TRUE(waitFor([&] { return !ownsTheBusName(quor); }, 5s)) << "Ctrl+Q not taken before start " << n;
        quor.start({"--bundle", kQuitting});
        const bool shown = quor.waitForReport([&](const std::string& r) {
            return r.rfind("started:" + std::to_string(n) + " ", 0) == 0;
        }, 30s);
        if (!shown) {
            const bool running = quor.running();
            const auto status = running ? std::nullopt : quor.waitForExit(1s);
            FAIL() << "start " << n << ": " << quor.pageReport()
                   << (running ? " running" : " ended with " + (status ? std::to_string(*status) : "a signal"))
                   << " bus name " << (ownsTheBusName(quor) ? "owned" : "free") << "\n" << quor.log();
        }
        focus(quor);
    }
    hands->keys("ctrl+q");
    EXPECT_EQ(quor.waitForExit(kQuitLimit), 0) << "bus name " << (ownsTheBusName(quor) ? "owned" : "free") << "\n" << quor.log();
}

// A print dialog runs a main loop of its own; it is answered Cancel so the quit still ends
// within the limit.
TEST_P(QuittingTheWindow, AnOpenPrintDialogDoesNotHoldTheQuit) {
    Quor quor;
    quor.display = server;
    HostDialogs dialogs(quor);
    ASSERT_EQ(dialogs.problem(), "");
    ASSERT_TRUE(start(quor, "print", "printing"));
    ASSERT_TRUE(dialogs.await("Print")) << dialogs.seen() << "\n" << quor.log();
    quor.signal(SIGTERM);
    EXPECT_EQ(quor.waitForExit(kQuitLimit), 0) << quor.log();
}

INSTANTIATE_TEST_SUITE_P(Servers, QuittingTheWindow, ::testing::Values(DisplayKind::X11, DisplayKind::Wayland),
                         [](const auto& info) { return displayName(info.param); });

}  // namespace
}  // namespace quor::backend
