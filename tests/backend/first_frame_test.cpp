// Work the host holds back until its window's first frame (the menus' items, the window's icon):
// it runs once the window has painted, and also, two seconds on, for a window that never paints,
// such as one kept off screen; work for a window that has gone is dropped. Each case asks in a
// probe of its own with real GTK (tests/backend/probes/first_frame_probe.cpp), under each
// display server.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "backend/display_server.h"
#include "backend/harness.h"

namespace quor::backend {
namespace {

class FirstFrame : public ::testing::TestWithParam<DisplayKind> {};

// The probe's one line, without whatever GTK printed around it; all it printed when it gave none.
// Started as the host is, with a home and a runtime folder of its own.
std::string probe(const DisplayServer& server, const std::string& mode) {
    Quor probe;
    probe.binary = QUOR_FIRST_FRAME_PROBE;
    probe.display = &server;
    probe.start({mode});
    probe.waitForExit(std::chrono::seconds(60));
    const std::string out = probe.log();
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ran", 0) == 0 || line == "dropped") return line;
    return out;
}

TEST_P(FirstFrame, WorkRunsAfterTheFirstFrameOrOnceAWindowThatNeverPaintsHasWaited) {
    DisplayServer& server = displayServer(GetParam());
    ASSERT_TRUE(server.ready()) << server.log();
    const std::pair<const char*, const char*> cases[] = {
        {"shown", "ran painted=1 soon=1 later=1"},
        {"hidden", "ran painted=0 waited=1"},
        {"gone", "dropped"},
    };
    for (const auto& [mode, outcome] : cases) EXPECT_EQ(probe(server, mode), outcome) << mode;
}

INSTANTIATE_TEST_SUITE_P(Servers, FirstFrame, ::testing::Values(DisplayKind::X11, DisplayKind::Wayland),
                         [](const auto& info) { return displayName(info.param); });

}  // namespace
}  // namespace quor::backend
