// What a window showing a still page holds once it has stopped painting, on the tests' Xvfb,
// where GTK draws it with the cairo renderer and hands each frame to the X server through
// MIT-SHM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

#include "backend/harness.h"
#include "backend/screenshot.h"
#include "backend/settings_portal.h"

namespace quor::backend {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kDark = 1, kLight = 2;

// The resident size, in KiB, of the largest System V shared memory segment the process has
// attached (cairo's frame uploads); 0 with none.
long largestSharedSegmentKiB(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    long largest = 0;
    bool inSegment = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.find("/SYSV") != std::string::npos) inSegment = true;
        else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16)
            inSegment = false;
        else if (inSegment && line.rfind("Rss:", 0) == 0) largest = std::max(largest, std::atol(line.c_str() + 4));
    }
    return largest;
}

// The menu bar's brightness, -1 while the window does not show whole.
int menuBarLuma() {
    const auto brightness = chromeBrightness();
    return brightness ? brightness->menuBar : -1;
}

TEST(IdleWindow, TheFramesSharedMemoryIsGivenBackAndTheWindowStillPaints) {
    Quor quor;
    FakeSettingsPortal portal(quor.busAddress(), kLight);
    ASSERT_TRUE(portal.ready());
    quor.start({"--bundle", (fs::path(QUOR_TEST_DATA) / "bundles" / "appearance").string()});
    ASSERT_TRUE(waitFor([&] { return quor.windowTitle().value_or("").rfind("appearance", 0) == 0; }, 60s))
        << quor.log();
    ASSERT_TRUE(waitFor([] { return menuBarLuma() > 180; }, 20s));
    // A frame of the 1440 × 900 window is 5 MB; a second without frames is enough to let it go.
    EXPECT_TRUE(waitFor([&] { return largestSharedSegmentKiB(quor.pid()) < 1024; }, 5s))
        << largestSharedSegmentKiB(quor.pid()) << " KiB still attached";
    // The frames after that are drawn as before.
    portal.setColorScheme(kDark);
    EXPECT_TRUE(waitFor([] { const int luma = menuBarLuma(); return luma >= 0 && luma < 100; }, 20s))
        << menuBarLuma();
}

}  // namespace
}  // namespace quor::backend
