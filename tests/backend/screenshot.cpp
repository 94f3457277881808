/*
 * Captures the X root window as raw RGB bytes and reads single pixels from them;
 * chromeBrightness() locates the band in one capture and samples at offsets from its right end.
 */
#include "backend/screenshot.h"

#include <sstream>

#include "backend/harness.h"

namespace quor::backend {

Screenshot Screenshot::take() {
    Screenshot shot;
    auto ppm = capture({"import", "-window", "root", "-depth", "8", "ppm:-"}, {{"DISPLAY", testDisplay()}});
    std::istringstream in(ppm);
    std::string magic;
    int max = 0;
    in >> magic >> shot.width >> shot.height >> max;
    // Consumes the single whitespace byte after the header, so tellg() is the offset of the first
    // pixel byte.
    in.get();
    if (magic != "P6" || max != 255) return {};
    shot.rgb = ppm.substr(static_cast<size_t>(in.tellg()));
    if (shot.rgb.size() < static_cast<size_t>(shot.width) * shot.height * 3) return {};
    return shot;
}

bool Screenshot::is(int x, int y, unsigned r, unsigned g, unsigned b) const {
    // Rows are packed, three bytes a pixel: at width 100, pixel (2, 1) starts at byte 306. Callers
    // keep x and y inside the image.
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    return static_cast<unsigned char>(rgb[at]) == r && static_cast<unsigned char>(rgb[at + 1]) == g &&
           static_cast<unsigned char>(rgb[at + 2]) == b;
}

int Screenshot::luma(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * width + x) * 3;
    const auto channel = [&](size_t i) { return static_cast<int>(static_cast<unsigned char>(rgb[at + i])); };
    return (299 * channel(0) + 587 * channel(1) + 114 * channel(2)) / 1000;
}

std::optional<ChromeBrightness> chromeBrightness() {
    const Screenshot shot = Screenshot::take();
    for (int y = 0; y < shot.height; ++y)
        for (int x = shot.width - 1; x >= 0; --x)
            if (shot.band(x, y)) {
                // Keeps both samples on screen: at height 600, y = 500 is refused because y + 100
                // is past the last row.
                if (y < 12 || x < 20 || y + 100 >= shot.height) return std::nullopt;
                return ChromeBrightness{shot.luma(x - 10, y - 8), shot.luma(x - 10, y + 100)};
            }
    return std::nullopt;
}

}  // namespace quor::backend
