/*
 * Runs mutter without a screen, with PipeWire beside it, in a temp home and on a session bus of
 * its own, and gives tests the means to connect clients, send input and change settings. The
 * constructor starts both processes and waits until input can be had; if a start or the wait
 * fails, ready_ stays false and log() holds what the two programs wrote. Clients find the
 * compositor through the socket's path, input and the readiness check through the bus address. The
 * folder lasts until the destructor has stopped both processes.
 */
#include "backend/mutter_display.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <glib.h>

#include "backend/remote_desktop_input.h"

namespace quor::backend {
namespace {

constexpr const char* kSocket = "wayland-quor-test";

}  // namespace

MutterDisplay::MutterDisplay() : home_(makeTempFolder("mutter")) {
    const fs::path runtime = home_ / "runtime";
    // The XDG base directory rules want the runtime folder open to its owner alone, hence mode
    // 0700 before anything uses it.
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // Nothing of the caller's desktop: its display, its session bus, its settings.
    const std::map<std::string, std::string> env{
        {"HOME", home_.string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"XDG_DATA_HOME", (home_ / "data").string()},
        {"XDG_CACHE_HOME", (home_ / "cache").string()},
        {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
        {"GSETTINGS_BACKEND", "keyfile"},  // in its own XDG_CONFIG_HOME; see setGnomeSetting
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"MUTTER_VERBOSE", std::getenv("QUOR_MUTTER_DEBUG") ? "1" : ""},
        {"MUTTER_DEBUG", std::getenv("QUOR_MUTTER_DEBUG") ? std::getenv("QUOR_MUTTER_DEBUG") : ""},
    };
    // PipeWire goes first and shares mutter's environment: its socket lies in XDG_RUNTIME_DIR,
    // where mutter looks for it.
    pipewire_ = startLogged({"pipewire"}, home_ / "pipewire.log", env);
    mutter_ = startLogged({"mutter", "--headless", "--wayland", "--no-x11", "--sm-disable", "--wayland-display",
                           kSocket, "--virtual-monitor",
                           std::to_string(kWidth) + "x" + std::to_string(kHeight)},
                          home_ / "mutter.log", env);
    if (pipewire_ <= 0 || mutter_ <= 0) return;
    // The socket comes before mutter's D-Bus names; input needs both.
    ready_ = waitFor(
        [&] {
            // The file check comes first because it is cheap: no gdbus process is started for a
            // poll before the socket exists.
            if (!fs::exists(runtime / kSocket)) return false;
            auto owner = capture({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                  "org.gnome.Mutter.ScreenCast"},
                                 {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
            // gdbus prints the reply as "(true,)" or "(false,)", so finding the word is enough.
            return owner.find("true") != std::string::npos;
        },
        std::chrono::seconds(60));
}

MutterDisplay::~MutterDisplay() {
    // In reverse order of starting, so that mutter does not lose PipeWire while it still runs.
    stopProcess(mutter_);
    stopProcess(pipewire_);
    std::error_code ec;
    if (!std::getenv("QUOR_KEEP_TEST_HOME")) fs::remove_all(home_, ec);
}

std::string MutterDisplay::log() const {
    return "mutter: " + readFile(home_ / "mutter.log").value_or("") +
           "\npipewire: " + readFile(home_ / "pipewire.log").value_or("");
}

std::map<std::string, std::string> MutterDisplay::clientEnvironment() const {
    // An absolute WAYLAND_DISPLAY, so that clients keep runtime folders of their own (the
    // harness links it into the host's).
    return {{"WAYLAND_DISPLAY", (home_ / "runtime" / kSocket).string()},
            {"GDK_BACKEND", "wayland"},
            {"DISPLAY", ""}};
}

std::unique_ptr<Hands> MutterDisplay::hands() { return std::make_unique<RemoteDesktopInput>(bus_.address()); }

bool MutterDisplay::setGnomeSetting(const std::string& path, const std::string& key, const std::string& value) {
    const fs::path file = home_ / "config" / "glib-2.0" / "settings" / "keyfile";
    fs::create_directories(file.parent_path());
    GKeyFile* settings = g_key_file_new();
    // Loading first keeps the settings of earlier calls. On the first call there is no file; the
    // failed load is ignored and the key file starts empty.
    g_key_file_load_from_file(settings, file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    g_key_file_set_value(settings, path.c_str(), key.c_str(), value.c_str());
    const bool saved = g_key_file_save_to_file(settings, file.c_str(), nullptr);
    g_key_file_free(settings);
    // mutter learns of the change from a file monitor, a moment later; nothing tells when.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return saved;
}

}  // namespace quor::backend
