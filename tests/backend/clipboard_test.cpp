// The page reads the clipboard only when the user pastes.
#include <gtest/gtest.h>

#include <thread>

#include "backend/harness.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

TEST(Clipboard, ScriptsReadNothingUntilTheUserPastes) {
    Quor quor;
    // Another program owns the clipboard for the whole test.
    const auto log = quor.home / "xclip.log";
    writeFile(quor.home / "copied.txt", "from-another-program");
    const pid_t owner = startLogged({"sh", "-c",
                                     "DISPLAY=" + testDisplay() + " exec xclip -quiet -selection clipboard " +
                                         (quor.home / "copied.txt").string()},
                                    log);
    ASSERT_TRUE(waitFor([] {
        return capture({"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", testDisplay()}}) ==
               "from-another-program";
    }, 10s)) << readFile(log).value_or("");

    quor.start({"--bundle", (fs::path(QUOR_TEST_DATA) / "bundles" / "clipboard").string()});
    // Timers, the frame's paste and navigator.clipboard got nothing.
    ASSERT_TRUE(quor.waitForTitle("probed leaked= value=", 60s))
        << quor.windowTitle().value_or("<none>") << "\n" << quor.log();

    // The Edit menu's Paste, by its shortcut, pastes what the other program copied.
    const auto window = quor.windowId().value_or("");
    capture({"xdotool", "windowfocus", "--sync", window}, {{"DISPLAY", testDisplay()}});
    capture({"xdotool", "key", "--clearmodifiers", "--window", window, "ctrl+v"}, {{"DISPLAY", testDisplay()}});
    EXPECT_TRUE(quor.waitForTitle("probed leaked= value=from-another-program", 20s))
        << quor.windowTitle().value_or("<none>");
    stopProcess(owner);
}

}  // namespace
}  // namespace quor::backend
