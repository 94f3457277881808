// The delegate's chrome operations: the window buttons and the application icon. Both are
// idempotent and re-run after every event that may disturb them.
#include "app/app_delegate.h"

namespace quor {

void AppDelegate::layoutWindowButtons() {
    // The buttons are placed by the window itself from its title-bar mode (see the GTK
    // window); nothing to recompute here until the layout moves into the core.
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
