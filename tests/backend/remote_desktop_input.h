// Input under GNOME's compositor through its remote-desktop D-Bus API, the way a remote desktop
// client gives it: one remote-desktop session with a screen-cast stream of the monitor, so
// that pointer positions are absolute, in the monitor's pixels.
#pragma once

#include <gio/gio.h>

#include <string>

#include "backend/display_server.h"

namespace quor::backend {

class RemoteDesktopInput : public Hands {
public:
    // Opens a session on the compositor's bus and starts it; ready() tells whether it did.
    explicit RemoteDesktopInput(const std::string& busAddress);
    // Lets go of any button still held and stops the session.
    ~RemoteDesktopInput() override;
    RemoteDesktopInput(const RemoteDesktopInput&) = delete;
    RemoteDesktopInput& operator=(const RemoteDesktopInput&) = delete;

    // No session, or the calls the compositor has refused so far.
    std::string problem() const override { return started_ ? error_ : "no remote-desktop session: " + error_; }

    void moveTo(int x, int y) override;
    void press(Button button) override;
    void release(Button button) override;
    void keys(const std::string& combination) override;
    void type(const std::string& text) override;

private:
    GVariant* call(const char* service, const std::string& path, const char* interface, const char* method,
                   GVariant* args, const char* replyType);
    void sessionCall(const char* method, GVariant* args);
    void key(unsigned keysym, bool down);

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    std::string stream_;
    bool started_ = false;
    bool buttonHeld_[2] = {false, false};
    std::string error_;
};

}  // namespace quor::backend
