// The shared Xvfb as a display server for the window tests; input through the X server's test
// extension (xdotool), as a user's would arrive.
#pragma once

#include "backend/display_server.h"
#include "backend/harness.h"

namespace quor::backend {

class X11Display : public DisplayServer {
public:
    DisplayKind kind() const override { return DisplayKind::X11; }
    int width() const override { return kTestScreenWidth; }
    int height() const override { return kTestScreenHeight; }
    bool ready() const override;
    std::map<std::string, std::string> clientEnvironment() const override;
    std::unique_ptr<Hands> hands() override;
};

class XdotoolHands : public Hands {
public:
    void moveTo(int x, int y) override;
    void press(Button button) override;
    void release(Button button) override;
    void keys(const std::string& combination) override;
    void type(const std::string& text) override;
};

}  // namespace quor::backend
