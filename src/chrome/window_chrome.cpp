// The delegate's chrome operations: the window buttons and the application icon. Both are
// idempotent and re-run after every event that may disturb them.
#include "app/app_delegate.h"

namespace quor {

// Run again after every event that may have moved the buttons, so it changes nothing when
// nothing has changed. A window whose desktop leaves a button out keeps the buttons where the
// desktop put them: spacing them as three would leave a gap.
void AppDelegate::layoutWindowButtons() {
    if (!window) return;
    const std::vector<std::optional<Rect>> frames = window->windowButtonFrames();
    if (frames.size() != 3) return;
    for (const auto& frame : frames)
        if (!frame) return;
    if (lightsHome.empty())
        for (const auto& frame : frames) lightsHome.push_back(*frame);
    if (window->isFullScreen()) return;

    const double spacing = lightsHome[1].x - lightsHome[0].x;
    std::vector<Point> origins;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (quorTitleBar)
            origins.push_back({lightsX + static_cast<double>(i) * spacing, (customBandHeight - frames[i]->height) * 0.5});
        else
            origins.push_back({lightsHome[i].x, lightsHome[i].y});
    }
    bool moved = false;
    for (std::size_t i = 0; i < frames.size(); ++i)
        moved = moved || origins[i].x != frames[i]->x || origins[i].y != frames[i]->y;
    if (moved) window->moveWindowButtons(origins);
}

void AppDelegate::updateDockIcon() {
    const bool dark = desktop_.isDarkAppearance();
    const std::string wanted =
        (dockIconChoice == "black" || (dockIconChoice == "auto" && dark)) ? "black" : "cream";
    if (wanted == dockIconShown) return;
    dockIconShown = wanted;
    desktop_.setApplicationIcon(wanted);
}

}  // namespace quor
