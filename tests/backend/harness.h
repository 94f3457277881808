// Runs the real quor for backend tests: a display server (the shared Xvfb unless the test picks
// another, see display_server.h), a private D-Bus session and a private home per instance.
// Tests read results back through files the host wrote and the window title; under Wayland,
// where no test can read a window's title, through what the page reports (pageReport()).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::backend {

class DisplayServer;

namespace fs = std::filesystem;

fs::path makeTempFolder(const std::string& tag);
void writeFile(const fs::path& path, const std::string& content);
std::optional<std::string> readFile(const fs::path& path);
// Runs a command line with the given extra environment and returns what it printed.
// Starts a command in the background with its output going to a file; returns its pid.
pid_t startLogged(const std::vector<std::string>& argv, const fs::path& output,
                  const std::map<std::string, std::string>& env = {});
void stopProcess(pid_t pid);
std::string capture(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env = {}, int* exitCode = nullptr);
// The processes whose parent is pid.
std::vector<pid_t> childProcesses(pid_t pid);
// Waits until predicate holds, checking every 100 ms.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);

// One Xvfb for the whole test binary, started on first use, with a screen of this size.
constexpr int kTestScreenWidth = 1920;
constexpr int kTestScreenHeight = 1080;
const std::string& testDisplay();
// The ids of the windows on the test display that `xdotool search` finds with these criteria,
// in its order.
std::vector<std::string> findWindows(const std::vector<std::string>& criteria);
// The host's windows on the test display (only those shown, if asked) with their names, GTK's
// hidden leader window and pop-ups (an open menu, a completion list), all named after the
// application, left out, and so is a window gone before its name could be read.
std::vector<std::pair<std::string, std::string>> hostWindows(bool onlyShown);

// Openbox on the test display, for the tests of what a window manager does with the window
// (moving it, maximising, minimising, full screen). The other tests run on the bare X server,
// so a test that needs one holds it only while it runs; the window manager stops with it.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    // True once the window manager has announced itself on the root window.
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    fs::path home_;
    bool ready_ = false;
};

class DbusSession {
public:
    DbusSession();
    ~DbusSession();
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Whether a window with exactly this title is on the test display (the host's dialogs are
// titled with their message).
bool windowTitledExists(const std::string& title);
// The first visible window on the test display whose title matches the pattern, once there is
// one (nothing after 10 seconds without).
std::optional<std::string> shownWindow(const std::string& pattern);

// Heights of the host's open pop-up surfaces on the test display (an open menu or context menu
// is one); empty when none is open.
std::vector<int> openPopupHeights();

class Quor {
public:
    // A private home; nothing runs yet.
    Quor();
    ~Quor();

    fs::path home;
    // The program to run and what its environment gains; set before start().
    std::string binary = QUOR_BINARY;
    std::map<std::string, std::string> extraEnvironment;
    // Where the window shows; the shared Xvfb when none is set.
    const DisplayServer* display = nullptr;
    fs::path dataHome() const { return home / "data"; }
    fs::path configHome() const { return home / "config"; }
    fs::path bundlesFolder() const { return dataHome() / "Corvane" / "Bundles"; }
    std::map<std::string, std::string> environment() const;

    // Starts quor. A process started before and still running is left to finish on its own
    // (a start right after a quit); stop() ends it too.
    void start(const std::vector<std::string>& args);
    // Sends sig to the process started last.
    void signal(int sig);
    // Sends sig to the whole process group of the process started last, as a terminal does
    // with Ctrl+C or when it closes (start() gives each start a group of its own).
    void signalGroup(int sig);
    // Waits for the process started last to exit: its exit status, or nothing when it is still
    // running after timeout or did not exit normally.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Runs another quor in the same session (a second launch); returns its exit code.
    int launchAgain(const std::vector<std::string>& args, int timeoutSeconds = 20);
    void stop();
    bool running();

    // The main window's title, or nothing while there is no such window.
    std::optional<std::string> windowTitle() const;
    bool waitForTitle(const std::string& title, std::chrono::milliseconds timeout) const;
    std::optional<std::string> windowId() const;
    // Main windows of the class "quor" on the test display, GTK's hidden leader windows left
    // out; onlyShown: those mapped on screen (a hidden window is only unmapped).
    int windowCount(bool onlyShown = false) const;
    std::string log() const;
    // What the test page last reported: the value it stored under the key "report" with the
    // store channel (the test pages report there and in the window title alike); empty before.
    std::string pageReport() const;
    // What the page last stored under key with the store channel; empty before.
    std::string pageValue(const std::string& key) const;
    bool waitForReport(const std::function<bool(const std::string&)>& predicate,
                       std::chrono::milliseconds timeout) const;
    const std::string& busAddress() const { return bus_.address(); }
    // The host's process, while it runs: the launcher's child when binary is the launcher.
    pid_t pid() const;
    // The process start() started (the launcher, or the host when binary is one).
    pid_t startedPid() const { return pid_; }

private:
    DbusSession bus_;
    pid_t pid_ = -1;
    std::vector<pid_t> earlier_;
};

}  // namespace quor::backend
