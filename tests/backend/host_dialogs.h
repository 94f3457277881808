// The host's dialogs and menus as a test waits for them, under either display server: a key
// meant for a dialog is given only once the dialog is up and has the keyboard, as a person
// gives it only once they see it. Under X11 the test finds the dialog's window by its name and
// gives it the keyboard itself (the tests' bare X server has no window manager to do that).
// Under Wayland no client sees another's windows, and the compositor gives a new dialog the
// keyboard on its own: the desktop's accessibility bus tells when the dialog is there and
// active, as it tells a screen reader; a menu likewise, once it is shown with the focus in it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/accessibility_bus.h"
#include "backend/harness.h"

namespace quor::backend {

class HostDialogs {
public:
    // Call with quor.display set, before quor.start(): under Wayland it starts the
    // accessibility bus the host then joins.
    explicit HostDialogs(Quor& quor);
    // Why dialogs cannot be watched here, or empty.
    std::string problem() const;
    // Waits until a dialog titled name is shown and has the keyboard; a dialog other than the
    // one this found last, since a page that asks again opens a new dialog at once.
    bool await(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The same for a window named none of names: a question GTK asks over one of its dialogs
    // carries no name of its own.
    bool awaitOtherThan(const std::vector<std::string>& names,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Whether a dialog titled name is shown now.
    bool shown(const std::string& name);
    // Whether the dialog await() found last is still shown (and not another of its name).
    bool lastStillShown();
    // Waits until a menu or context menu of the host is open and has the keyboard.
    bool awaitMenu(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Whether a menu is open now.
    bool menuOpen();
    // The host's windows as last looked at, for a failure's message.
    const std::string& seen() const { return seen_; }

private:
    bool x11() const;
    bool awaitNamed(const std::function<bool(const std::string&)>& nameFits, std::chrono::milliseconds timeout);

    Quor& quor_;
    std::unique_ptr<AccessibilityBus> bus_;  // under Wayland
    std::string last_;                       // the dialog await() found last
    std::string seen_;
};

}  // namespace quor::backend
