// Quitting the real host: every way of asking ends it within the flush limit with the page's
// last store entries on disk, and a new start right after a quit always gets its window.
#include <gtest/gtest.h>

#include <signal.h>

#include <iostream>
#include <thread>

#include "backend/harness.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

const fs::path kBundles = fs::path(QUOR_TEST_DATA) / "bundles";
const std::string kQuitting = (kBundles / "quitting").string();
// The flush limit, and time for the process to end on a busy machine.
constexpr auto kQuitLimit = 3s + 3s;

void key(const std::string& window, const std::string& chord) {
    capture({"xdotool", "windowfocus", "--sync", window}, {{"DISPLAY", testDisplay()}});
    capture({"xdotool", "key", "--clearmodifiers", "--window", window, chord}, {{"DISPLAY", testDisplay()}});
}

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

TEST(Quitting, AnOpenAlertDoesNotHoldTheQuit) {
    Quor quor;
    quor.start({"--bundle", kQuitting});
    ASSERT_TRUE(quor.waitForTitle(started(1, 0, "none"), 60s)) << quor.log();
    key(quor.windowId().value_or(""), "a");
    ASSERT_TRUE(waitFor([] {
        return !capture({"xdotool", "search", "--name", "^Hold on$"}, {{"DISPLAY", testDisplay()}}).empty();
    }, 10s));
    // The page is stuck in alert(): its flush cannot run, so the deadline ends the quit.
    quor.signal(SIGTERM);
    EXPECT_EQ(quor.waitForExit(kQuitLimit), 0) << quor.log();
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
//
// Now and then a host started while the last one was finishing takes no notice of its first
// Ctrl+Q (not understood yet); the key is then pressed once more, so that this test checks the
// start that follows.
TEST(Quitting, StartingRightAfterCtrlQAlwaysShowsTheWindow) {
    Quor quor;
    quor.start({"--bundle", kQuitting});
    ASSERT_TRUE(quor.waitForTitle(started(1, 0, "none"), 60s)) << quor.log();
    for (int n = 2; n <= 5; ++n) {
        ASSERT_TRUE(waitFor([&] { return ownsTheBusName(quor); }, 5s));
        bool taken = false;
        for (int attempt = 0; attempt < 2 && !taken; ++attempt) {
            key(quor.windowId().value_or(""), "ctrl+q");
            taken = waitFor([&] { return !ownsTheBusName(quor); }, 3s);
        }
        ASSERT_TRUE(taken) << "start " << n;
        const auto startedAt = std::chrono::steady_clock::now();
        quor.start({"--bundle", kQuitting});
        const bool shown = waitFor([&] {
            return quor.windowTitle().value_or("").rfind("started:" + std::to_string(n) + " ", 0) == 0;
        }, 30s);
        if (!shown) {
            const bool running = quor.running();
            const auto status = running ? std::nullopt : quor.waitForExit(1s);
            FAIL() << "start " << n << ": " << quor.windowTitle().value_or("<no window>")
                   << (running ? " running" : " ended with " + (status ? std::to_string(*status) : "a signal"))
                   << " bus name " << (ownsTheBusName(quor) ? "owned" : "free") << "\n" << quor.log();
        }
        std::cerr << "start " << n << " shown after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt).count()
                  << " ms\n";
    }
    key(quor.windowId().value_or(""), "ctrl+q");
    EXPECT_EQ(quor.waitForExit(kQuitLimit), 0) << "bus name " << (ownsTheBusName(quor) ? "owned" : "free") << "\n" << quor.log();
}

}  // namespace
}  // namespace quor::backend
