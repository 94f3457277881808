#include "backend/remote_desktop_input.h"

#include <gdk/gdk.h>

#include <iostream>
#include <sstream>
#include <vector>

namespace quor::backend {
namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
// The evdev codes of the buttons, as the API takes them: BTN_LEFT and BTN_RIGHT.
int evdevCode(Button button) { return button == Button::Primary ? 0x110 : 0x111; }

// Modifier names as xdotool spells them, so a test's keys read the same on both servers.
unsigned keysymNamed(const std::string& name) {
    if (name == "ctrl") return GDK_KEY_Control_L;
    if (name == "alt") return GDK_KEY_Alt_L;
    if (name == "shift") return GDK_KEY_Shift_L;
    if (name == "super") return GDK_KEY_Super_L;
    return gdk_keyval_from_name(name.c_str());
}

// The object path of a "(o)" reply, which it consumes.
std::string objectPath(GVariant* reply) {
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string out = path ? path : "";
    g_variant_unref(reply);
    return out;
}

}  // namespace

RemoteDesktopInput::RemoteDesktopInput(const std::string& busAddress) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
        error_ = error ? error->message : "no bus";
        g_clear_error(&error);
        return;
    }
    // The remote-desktop session, and a screen-cast session tied to it whose monitor stream
    // gives absolute pointer positions their frame.
    GVariant* reply = call(kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop, "CreateSession",
                           nullptr, "(o)");
    if (!reply) return;
    session_ = objectPath(reply);

    reply = call(kRemoteDesktop, session_, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", kRemoteDesktopSession, "SessionId"), "(v)");
    if (!reply) return;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    const std::string sessionId = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(reply);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", g_variant_new_string(sessionId.c_str()));
    reply = call(kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession",
                 g_variant_new("(a{sv})", &options), "(o)");
    if (!reply) return;
    const std::string screenCast = objectPath(reply);

    // The empty connector name records the primary monitor, the only one there is.
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    reply = call(kScreenCast, screenCast, kScreenCastSession, "RecordMonitor", g_variant_new("(sa{sv})", "", &none),
                 "(o)");
    if (!reply) return;
    stream_ = objectPath(reply);

    reply = call(kRemoteDesktop, session_, kRemoteDesktopSession, "Start", nullptr, nullptr);
    if (!reply) return;
    g_variant_unref(reply);
    started_ = true;
    // Newer compositors (mutter 48) make the session's keyboard at its first key and its
    // pointer at its first pointer event, and only then tell clients that the seat has them: a
    // client learns of the new device after the event that made it, and misses that event (a
    // first move of the pointer goes to no window). A Shift alone and a move by nothing make
    // both now, before a test's windows open.
    key(GDK_KEY_Shift_L, true);
    key(GDK_KEY_Shift_L, false);
    sessionCall("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0));
}

RemoteDesktopInput::~RemoteDesktopInput() {
    // A call the compositor refused shows in the test's output, next to the failure it caused.
    if (!error_.empty()) std::cerr << "remote-desktop input: " << error_;
    if (started_) {
        for (Button button : {Button::Primary, Button::Secondary})
            if (buttonHeld_[static_cast<int>(button)]) release(button);
        if (GVariant* reply = call(kRemoteDesktop, session_, kRemoteDesktopSession, "Stop", nullptr, nullptr))
            g_variant_unref(reply);
    }
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
}

GVariant* RemoteDesktopInput::call(const char* service, const std::string& path, const char* interface,
                                   const char* method, GVariant* args, const char* replyType) {
    if (!bus_) return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, service, path.c_str(), interface, method, args,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply) {
        error_ += std::string(method) + ": " + (error ? error->message : "failed") + "\n";
        g_clear_error(&error);
    }
    return reply;
}

void RemoteDesktopInput::sessionCall(const char* method, GVariant* args) {
    if (!started_) {
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return;
    }
    if (GVariant* reply = call(kRemoteDesktop, session_, kRemoteDesktopSession, method, args, nullptr))
        g_variant_unref(reply);
}

void RemoteDesktopInput::moveTo(int x, int y) {
    sessionCall("NotifyPointerMotionAbsolute",
                g_variant_new("(sdd)", stream_.c_str(), static_cast<double>(x), static_cast<double>(y)));
}

void RemoteDesktopInput::press(Button button) {
    sessionCall("NotifyPointerButton", g_variant_new("(ib)", evdevCode(button), TRUE));
    buttonHeld_[static_cast<int>(button)] = true;
}

void RemoteDesktopInput::release(Button button) {
    sessionCall("NotifyPointerButton", g_variant_new("(ib)", evdevCode(button), FALSE));
    buttonHeld_[static_cast<int>(button)] = false;
}

void RemoteDesktopInput::key(unsigned keysym, bool down) {
    sessionCall("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, down ? TRUE : FALSE));
}

void RemoteDesktopInput::keys(const std::string& combination) {
    std::vector<unsigned> held;
    std::istringstream parts(combination);
    for (std::string name; std::getline(parts, name, '+');) {
        const unsigned keysym = keysymNamed(name);
        if (keysym == 0 || keysym == GDK_KEY_VoidSymbol) {
            error_ += "no key named " + name + "\n";
            continue;
        }
        key(keysym, true);
        held.push_back(keysym);
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) key(*it, false);
}

void RemoteDesktopInput::type(const std::string& text) {
    // One character after another, each pressed and let go by its key symbol: the compositor
    // finds the key and the level (Shift for a capital) on its keyboard map itself.
    const char* end = text.c_str() + text.size();
    for (const char* at = text.c_str(); at < end; at = g_utf8_next_char(at)) {
        const unsigned keysym = gdk_unicode_to_keyval(g_utf8_get_char(at));
        key(keysym, true);
        key(keysym, false);
    }
}

}  // namespace quor::backend
