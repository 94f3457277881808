// A double-click in the page's band does what the desktop's title-bar setting says; what the
// band cannot do apart, or does not know, maximises as a title bar does by default.
#include <gtest/gtest.h>

#include "chrome/drag_region.h"

namespace quor::testing {
namespace {

TEST(BandDoubleClick, FollowsTheDesktopsTitleBarSetting) {
    const struct {
        const char* setting;
        BandDoubleClick action;
    } cases[] = {
        {"toggle-maximize", BandDoubleClick::ToggleMaximize},
        {"toggle-maximize-horizontally", BandDoubleClick::ToggleMaximize},
        {"toggle-maximize-vertically", BandDoubleClick::ToggleMaximize},
        {"minimize", BandDoubleClick::Minimize},
        {"none", BandDoubleClick::Nothing},
        {"lower", BandDoubleClick::Lower},
        {"menu", BandDoubleClick::WindowMenu},
        // Exact words only: anything else is the default.
        {"", BandDoubleClick::ToggleMaximize},
        {"Minimize", BandDoubleClick::ToggleMaximize},
        {"None", BandDoubleClick::ToggleMaximize},
        {"shade", BandDoubleClick::ToggleMaximize},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bandDoubleClickFor(c.setting), c.action) << "'" << c.setting << "'";
}

}  // namespace
}  // namespace quor::testing
