/*
 * Decides from plain values, without touching the window, whether a press drags it and what a
 * double-click in the band does.
 */
#include "chrome/drag_region.h"

namespace quor {

bool isInDragRegion(double x, double y, double viewWidth, double band,
                    const std::vector<Rect>& holes, bool fullScreen) {
    // Written as a negated comparison so that a NaN band counts as off too.
    if (!(band > 0) || fullScreen) return false;
    if (y < 0 || y >= band || x < 0 || x > viewWidth) return false;
    // Far edges are outside: a hole at x 10 of width 20 holds 10 but not 30.
    for (const auto& hole : holes)
        if (x >= hole.x && x < hole.x + hole.width && y >= hole.y && y < hole.y + hole.height)
            return false;
    return true;
}

BandDoubleClick bandDoubleClickFor(std::string_view desktopSetting) {
    if (desktopSetting == "minimize") return BandDoubleClick::Minimize;
    if (desktopSetting == "none") return BandDoubleClick::Nothing;
    if (desktopSetting == "lower") return BandDoubleClick::Lower;
    if (desktopSetting == "menu") return BandDoubleClick::WindowMenu;
    // "toggle-maximize" and its horizontal and vertical forms, which a band cannot honour
    // apart, and anything unknown.
    return BandDoubleClick::ToggleMaximize;
}

}  // namespace quor
