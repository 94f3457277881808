// GNOME's compositor without a screen: mutter on Wayland only (no Xwayland), one virtual
// monitor, with a private runtime folder and session bus of its own. PipeWire runs beside it
// because the remote-desktop input's screen-cast stream needs it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "backend/display_server.h"
#include "backend/harness.h"

namespace quor::backend {

class MutterDisplay : public DisplayServer {
public:
    // Large enough that mutter does not maximise the host's first window, as it does with a
    // window that nearly fills the screen.
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1080;

    MutterDisplay();
    ~MutterDisplay() override;

    DisplayKind kind() const override { return DisplayKind::Wayland; }
    int width() const override { return kWidth; }
    int height() const override { return kHeight; }
    bool ready() const override { return ready_; }
    std::string log() const override;
    std::map<std::string, std::string> clientEnvironment() const override;
    std::unique_ptr<Hands> hands() override;
    // GNOME's settings that mutter reads (GSettings' key-file backend, which mutter watches).
    bool setGnomeSetting(const std::string& path, const std::string& key, const std::string& value) override;

private:
    fs::path home_;
    DbusSession bus_;
    pid_t pipewire_ = -1;
    pid_t mutter_ = -1;
    bool ready_ = false;
};

}  // namespace quor::backend
