/*
 * Builds clicks from the press and release that a Hands subclass supplies, and creates a display
 * server the first time its kind is asked for.
 */
#include "backend/display_server.h"

#include <thread>

#include "backend/mutter_display.h"
#include "backend/x11_display.h"

namespace quor::backend {

std::string displayName(DisplayKind kind) { return kind == DisplayKind::X11 ? "X11" : "Wayland"; }

void Hands::click(int times, int delayMs, Button button) {
    for (int i = 0; i < times; ++i) {
        // The pause falls between clicks: three clicks wait twice.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        press(button);
        release(button);
    }
}

DisplayServer& displayServer(DisplayKind kind) {
    if (kind == DisplayKind::X11) {
        static X11Display x11;
        return x11;
    }
    static MutterDisplay mutter;
    return mutter;
}

}  // namespace quor::backend
