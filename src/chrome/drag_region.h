// Where a press in the page's title band moves the window instead of reaching the page.
#pragma once

#include <string_view>
#include <vector>

#include "platform/web_view.h"

namespace quor {

// x and y in the web view's coordinates, origin top left. True when the band is on, the
// window is not in full screen, 0 <= y < band, 0 <= x <= width, and no hole holds the point
// (a hole holds it when minX <= x < maxX and minY <= y < maxY).
bool isInDragRegion(double x, double y, double viewWidth, double band,
                    const std::vector<Rect>& holes, bool fullScreen);

// What a double-click in the band does: the desktop's title-bar setting, in GTK's words
// ("toggle-maximize", "minimize", "none", "lower", "menu"). Any other value, or none, maximises
// or restores the window, as a title bar does by default.
enum class BandDoubleClick { ToggleMaximize, Minimize, Lower, WindowMenu, Nothing };
BandDoubleClick bandDoubleClickFor(std::string_view desktopSetting);

}  // namespace quor
