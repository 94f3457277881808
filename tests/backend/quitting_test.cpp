// Quitting the real host: signals end it within the flush limit with the page's last store
// entries on disk, and an open alert does not hold the quit.
#include <gtest/gtest.h>

#include <signal.h>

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

}  // namespace
}  // namespace quor::backend
