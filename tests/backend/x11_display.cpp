/*
 * Drives the window tests' X11 display by running xdotool, one command for each pointer or
 * keyboard call. The display name from testDisplay() goes both to these commands and to the
 * client's environment, so input and window meet on the same X server.
 */
#include "backend/x11_display.h"

#include "backend/harness.h"

namespace quor::backend {
namespace {

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    capture(args, {{"DISPLAY", testDisplay()}});
}

// X numbers the buttons from the left: 1 primary, 3 secondary.
std::string buttonNumber(Button button) { return button == Button::Primary ? "1" : "3"; }

}  // namespace

bool X11Display::ready() const { return !testDisplay().empty(); }

std::map<std::string, std::string> X11Display::clientEnvironment() const {
    // GDK_BACKEND=x11 makes GTK choose X11 even where the tests themselves run in a Wayland
    // session.
    return {{"DISPLAY", testDisplay()}, {"GDK_BACKEND", "x11"}, {"WAYLAND_DISPLAY", ""}};
}

std::unique_ptr<Hands> X11Display::hands() { return std::make_unique<XdotoolHands>(); }

void XdotoolHands::moveTo(int x, int y) { xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }
void XdotoolHands::press(Button button) { xdotool({"mousedown", buttonNumber(button)}); }
void XdotoolHands::release(Button button) { xdotool({"mouseup", buttonNumber(button)}); }
// Without --clearmodifiers a modifier still held down would join the combination.
void XdotoolHands::keys(const std::string& combination) { xdotool({"key", "--clearmodifiers", combination}); }
void XdotoolHands::type(const std::string& text) { xdotool({"type", "--clearmodifiers", "--delay", "20", text}); }

}  // namespace quor::backend
