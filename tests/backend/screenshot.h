// The whole test display as the X server shows it, for tests that look at what is drawn.
#pragma once

#include <optional>
#include <string>

namespace quor::backend {

struct Screenshot {
    int width = 0, height = 0;
    std::string rgb;

    // Empty when the screen could not be read.
    static Screenshot take();
    bool is(int x, int y, unsigned r, unsigned g, unsigned b) const;
    // Rec. 601 brightness of a pixel, 0 to 255.
    int luma(int x, int y) const;
    // The test pages paint their bands magenta.
    bool band(int x, int y) const { return is(x, y, 0xff, 0x00, 0xff); }
};

// The brightness of the window's menu bar and of the page below its band, on the screen as it is
// now: the test pages paint a magenta band at their top and leave the rest to the web view's
// canvas; the menu bar is the row right above the band. Both are read at the band's right end,
// away from the menus' titles. Nothing while no band shows whole.
struct ChromeBrightness {
    int menuBar = -1, page = -1;
};
std::optional<ChromeBrightness> chromeBrightness();

}  // namespace quor::backend
