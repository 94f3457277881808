// The display servers the window tests run under, and the input a test gives them: X11 (the
// shared Xvfb, with openbox where the test needs a window manager) and GNOME's compositor on
// Wayland (mutter, headless). A test written against these runs under either.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace quor::backend {

enum class DisplayKind { X11, Wayland };

std::string displayName(DisplayKind kind);
inline std::ostream& operator<<(std::ostream& out, DisplayKind kind) { return out << displayName(kind); }

// The pointer's buttons a test presses: the primary (left) one, and the secondary (right)
// one that opens context menus.
enum class Button { Primary, Secondary };

// One person's hands on the display: a pointer with its buttons, and a keyboard. Positions are
// in screen pixels.
class Hands {
public:
    virtual ~Hands() = default;
    // Why no input can be given, or was refused, or empty when all of it went through.
    virtual std::string problem() const { return {}; }
    virtual void moveTo(int x, int y) = 0;
    virtual void press(Button button = Button::Primary) = 0;
    virtual void release(Button button = Button::Primary) = 0;
    // Keys by their key names, "+" between keys held together: "F11", "ctrl+q", "Return".
    virtual void keys(const std::string& combination) = 0;
    // Types text as a person would, one key after the other (capitals with Shift).
    virtual void type(const std::string& text) = 0;
    // Presses and releases the button times times, delay milliseconds apart.
    void click(int times = 1, int delayMs = 80, Button button = Button::Primary);
};

class DisplayServer {
public:
    virtual ~DisplayServer() = default;
    virtual DisplayKind kind() const = 0;
    // The screen's size in pixels (the one monitor's, under Wayland).
    virtual int width() const = 0;
    virtual int height() const = 0;
    // True once clients can connect and input can be given.
    virtual bool ready() const = 0;
    // What went wrong, for a failed start.
    virtual std::string log() const { return {}; }
    // What a client's environment needs to show its windows here (DISPLAY or WAYLAND_DISPLAY,
    // GDK_BACKEND).
    virtual std::map<std::string, std::string> clientEnvironment() const = 0;
    // Sets one of GNOME's own settings (a GSettings path such as
    // "org/gnome/desktop/wm/preferences", a key, a value in GVariant text) where the display
    // server reads it, and returns once it is written; false where the server reads none.
    virtual bool setGnomeSetting(const std::string& path, const std::string& key, const std::string& value) {
        (void)path, (void)key, (void)value;
        return false;
    }
    // Input for one test. Under Wayland a new pair of hands is a new input session: a button
    // held by one is not held by the next.
    virtual std::unique_ptr<Hands> hands() = 0;
};

// The display server of the given kind for this test process, started on first use and kept
// until the process ends: X11 with openbox, or mutter.
DisplayServer& displayServer(DisplayKind kind);

}  // namespace quor::backend
