// The whole test display as the X server shows it, for tests that look at what is drawn.
#pragma once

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

}  // namespace quor::backend
