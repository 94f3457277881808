/*
 * Polls for the host's dialogs and menus through one of two sources, chosen by x11(): the window
 * list of the test display, or the accessibility bus that the constructor creates for any other
 * display. Both named waits go through awaitNamed(), which differs between them just in the name
 * test it is given. The window it accepts is kept in last_ as an X11 window id or a bus path; the
 * next wait skips that window and lastStillShown() looks for it.
 */
#include "backend/host_dialogs.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "backend/display_server.h"

namespace quor::backend {
namespace {

// Whether a window the accessibility bus lists has the keyboard: GTK marks the window active
// from 4.10 on; before, only the focus of a node inside it tells, which GTK gives a widget only
// while its window is active.
bool hasKeyboard(const nlohmann::json& window) {
    return hasState(window, "visible") && (hasState(window, "active") || window.value("focus", false));
}

}  // namespace

HostDialogs::HostDialogs(Quor& quor) : quor_(quor) {
    // The display is looked at here and again by x11() in later calls, so it must keep its kind
    // for the life of this object: after a switch from X11 to Wayland, bus_ would still be null
    // where the methods below use it.
    if (!x11()) bus_ = std::make_unique<AccessibilityBus>(quor_);
}

bool HostDialogs::x11() const { return !quor_.display || quor_.display->kind() == DisplayKind::X11; }

std::string HostDialogs::problem() const {
    if (bus_ && !bus_->ready()) return "no accessibility bus: " + readFile(quor_.home / "at-spi.log").value_or("");
    return {};
}

bool HostDialogs::await(const std::string& name, std::chrono::milliseconds timeout) {
    return awaitNamed([&](const std::string& title) { return title == name; }, timeout);
}

bool HostDialogs::awaitOtherThan(const std::vector<std::string>& names, std::chrono::milliseconds timeout) {
    return awaitNamed([&](const std::string& title) {
        return std::find(names.begin(), names.end(), title) == names.end();
    }, timeout);
}

// Each poll rewrites seen_, so after a time-out it holds the last look. A time-out leaves last_ as
// it was. When several windows fit in one look, the last one listed is taken, since neither loop
// stops at a match.
bool HostDialogs::awaitNamed(const std::function<bool(const std::string&)>& nameFits,
                             std::chrono::milliseconds timeout) {
    std::string found;
    const bool up = waitFor([&] {
        if (x11()) {
            seen_.clear();
            for (const auto& [id, title] : hostWindows(true)) {
                seen_ += id + " \"" + title + "\"\n";
                if (id != last_ && nameFits(title)) found = id;
            }
            return !found.empty();
        }
        const auto windows = bus_->windows("quor");
        seen_ = windows.dump();
        for (const auto& window : windows)
            if (nameFits(window.value("name", "")) && window.value("path", "") != last_ && hasKeyboard(window))
                found = window.value("path", "");
        return !found.empty();
    }, timeout);
    if (!up) return false;
    last_ = found;
    // With --sync, xdotool returns once the focus has moved, so a key the test sends next goes to
    // this window.
    if (x11()) capture({"xdotool", "windowfocus", "--sync", found}, {{"DISPLAY", testDisplay()}});
    return true;
}

bool HostDialogs::shown(const std::string& name) {
    if (x11()) {
        for (const auto& window : hostWindows(true))
            if (window.second == name) return true;
        return false;
    }
    for (const auto& window : bus_->windows("quor"))
        if (window.value("name", "") == name && hasState(window, "visible")) return true;
    return false;
}

// Compares the id or path and not the title, so a second dialog with the same title does not count
// as the first one.
bool HostDialogs::lastStillShown() {
    if (x11()) {
        for (const auto& window : hostWindows(true))
            if (window.first == last_) return true;
        return false;
    }
    for (const auto& window : bus_->windows("quor"))
        if (window.value("path", "") == last_ && hasState(window, "visible")) return true;
    return false;
}

bool HostDialogs::menuOpen() {
    if (x11()) return !openPopupHeights().empty();
    // GTK moves the focus into a menu it shows (its first item, or the one under the pointer).
    const auto menus = bus_->menus("quor");
    seen_ = menus.dump();
    for (const auto& menu : menus)
        if (menu["focus"].is_string()) return true;
    return false;
}

bool HostDialogs::awaitMenu(std::chrono::milliseconds timeout) {
    return waitFor([&] { return menuOpen(); }, timeout);
}

}  // namespace quor::backend
