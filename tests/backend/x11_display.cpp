#include "backend/x11_display.h"

#include "backend/harness.h"

namespace quor::backend {
namespace {

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    capture(args, {{"DISPLAY", testDisplay()}});
}

}  // namespace

bool X11Display::ready() const { return !testDisplay().empty(); }

std::map<std::string, std::string> X11Display::clientEnvironment() const {
    return {{"DISPLAY", testDisplay()}, {"GDK_BACKEND", "x11"}, {"WAYLAND_DISPLAY", ""}};
}

std::unique_ptr<Hands> X11Display::hands() { return std::make_unique<XdotoolHands>(); }

void XdotoolHands::moveTo(int x, int y) { xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }
void XdotoolHands::press() { xdotool({"mousedown", "1"}); }
void XdotoolHands::release() { xdotool({"mouseup", "1"}); }
void XdotoolHands::keys(const std::string& combination) { xdotool({"key", "--clearmodifiers", combination}); }

}  // namespace quor::backend
