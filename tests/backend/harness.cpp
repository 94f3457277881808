/*
 * Runs the programs a backend test needs as child processes and watches them from outside, through
 * pipes, log files, /proc and X11 command-line tools. spawn() puts a child in a process group of
 * its own, and killGroup() later ends it by that group. Quor ties this together: it combines a
 * temporary home, a private bus and a display into one environment, starts the binary in it and
 * collects the output in a log. The window queries look at testDisplay(), the shared Xvfb, while
 * page reports are read from the store's files. What happens asynchronously is awaited by polling,
 * mostly through waitFor().
 */
#include "backend/harness.h"

#include "backend/display_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace quor::backend {
namespace {

// Merged through a map so that an entry in extra replaces the inherited one instead of standing
// beside it: DISPLAY=:0 with an extra of :5 gives just DISPLAY=:5. A variable can be emptied this
// way but not removed.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // Split at the first "=", so A=b=c keeps b=c as its value.
        auto eq = entry.find('=');
        if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto& [k, v] : extra) all[k] = v;
    std::vector<std::string> out;
    for (auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

// The pointers lead into the strings' own buffers, so the vector passed in must outlive the result
// and stay unchanged. The closing null is how the spawned program finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Returns the child's pid, or -1 when it could not be started. A negative descriptor leaves that
// stream inherited; the caller still owns the descriptors it passes, and has to reap the child.
pid_t spawn(const std::vector<std::string>& argvIn, const std::map<std::string, std::string>& env,
            int stdoutFd, int stderrFd) {
    std::vector<std::string> argv = argvIn;
    auto envStrings = mergedEnvironment(env);
    auto argvPtrs = pointers(argv);
    auto envPtrs = pointers(envStrings);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its standard input gets end of file at once rather than waiting on the
    // test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // With group 0 the child leads a new group whose id is its own pid, which is what lets -pid
    // address it and its descendants in a signal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argvPtrs[0], &actions, &attr, argvPtrs.data(), envPtrs.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// The process groups of the processes below pid other than pid's own (the launcher starts the
// host in a group of its own).
std::vector<pid_t> groupsBelow(pid_t pid) {
    std::vector<pid_t> groups;
    std::vector<pid_t> todo = childProcesses(pid);
    while (!todo.empty()) {
        const pid_t child = todo.back();
        todo.pop_back();
        // Gives -1 for a process that ended during the walk; the check below drops it.
        const pid_t group = ::getpgid(child);
        if (group > 0 && group != pid && std::find(groups.begin(), groups.end(), group) == groups.end())
            groups.push_back(group);
        for (pid_t below : childProcesses(child)) todo.push_back(below);
    }
    return groups;
}

// Asks with SIGTERM first and waits about three seconds (30 rounds of 100 ms) before SIGKILL. The
// guard matters because a pid of 0 would signal the test's own group.
void killGroup(pid_t pid) {
    if (pid <= 0) return;
    // Taken first: once the launcher is gone, its host is nobody's child here.
    const std::vector<pid_t> below = groupsBelow(pid);
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 30; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-pid, SIGKILL);
    for (pid_t group : below) ::kill(-group, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Reads one byte at a time so that nothing after the newline is taken. End of file also ends the
// line, so a process that dies silently gives an empty string; for that the caller must first
// close its own copy of the write end.
std::string readLineFrom(int fd, std::chrono::seconds timeout) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
        ssize_t n = ::read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n') break;
            line.push_back(c);
        } else if (n == 0) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return line;
}

// The server picks a free display itself and writes its number to the pipe once it is up, so test
// processes running side by side do not collide. An empty display means that it did not start.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                     std::to_string(kTestScreenWidth) + "x" + std::to_string(kTestScreenHeight) + "x24",
                     "-nolisten", "tcp", "-noreset"},
                    {}, -1, -1);
        ::close(fds[1]);
        std::string number = readLineFrom(fds[0], std::chrono::seconds(20));
        ::close(fds[0]);
        // The line "99" becomes the display ":99".
        if (!number.empty()) display = ":" + number;
    }
    ~Xvfb() { killGroup(pid); }
};

}  // namespace

// The kernel keeps this list by the thread that made the children, here the main thread. For a
// process that has gone the file cannot be opened and the result is empty.
std::vector<pid_t> childProcesses(pid_t pid) {
    std::vector<pid_t> children;
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; list >> child;) children.push_back(child);
    return children;
}

fs::path makeTempFolder(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("quor-" + tag + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in place, hence the mutable string; a failure
    // gives an empty path.
    char* made = ::mkdtemp(pattern.data());
    return made ? fs::path(made) : fs::path();
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Nothing means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Standard output and error share one pipe and come back as one text. The pipe is read to its end
// before waiting for the child: one blocked on a full pipe would otherwise never exit. The exit
// code is -1 when the program did not start or was ended by a signal.
std::string capture(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    int* exitCode) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = spawn(argv, env, fds[1], fds[1]);
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (exitCode) *exitCode = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Asks every 100 ms and once more after the deadline, so a condition met during the last sleep
// still counts and a timeout of zero still asks once.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return predicate();
}

// Both streams use one open file and so one write position, which keeps them from overwriting each
// other. The process runs on until stopProcess().
pid_t startLogged(const std::vector<std::string>& argv, const fs::path& output,
                  const std::map<std::string, std::string>& env) {
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = spawn(argv, env, fd, fd);
    ::close(fd);
    return pid;
}

void stopProcess(pid_t pid) { killGroup(pid); }

// The first call starts the server and later ones share it; the static's destructor ends it when
// the test process exits.
const std::string& testDisplay() {
    static Xvfb xvfb;
    return xvfb.display;
}

std::vector<std::string> findWindows(const std::vector<std::string>& criteria) {
    std::vector<std::string> argv{"xdotool", "search"};
    argv.insert(argv.end(), criteria.begin(), criteria.end());
    // A window destroyed while xdotool walks the tree ends the search with an X error printed
    // in place of ids (a starting GTK program's leader window comes and goes at once): such a
    // search is made again rather than read as windows.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::string found = capture(argv, {{"DISPLAY", testDisplay()}});
        // Error text is in the output too, and shows as a character other than a digit or newline.
        // Empty output passes this check and means that no window matched.
        if (found.find_first_not_of("0123456789\n") != std::string::npos) continue;
        std::vector<std::string> ids;
        std::istringstream lines(found);
        for (std::string id; std::getline(lines, id);)
            if (!id.empty()) ids.push_back(id);
        return ids;
    }
    return {};
}

namespace {

// The name the running window manager gives itself on the root window, or nothing. The window
// named by _NET_SUPPORTING_WM_CHECK is asked too: a window manager that ended leaves the
// root's property behind, but its window is gone.
std::string windowManagerName() {
    const std::map<std::string, std::string> env{{"DISPLAY", testDisplay()}};
    auto root = capture({"xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK"}, env);
    // xprop prints the id after "# ", as in "window id # 0x20000a"; without a window manager the
    // marker is missing.
    auto at = root.find("# ");
    if (at == std::string::npos) return {};
    std::string id = root.substr(at + 2);
    while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
    auto name = capture({"xprop", "-id", id, "-notype", "_NET_WM_NAME"}, env);
    // The value stands in quotes: _NET_WM_NAME = "Openbox" gives Openbox. A failed query has no
    // such pair and gives nothing.
    auto open = name.find('"');
    auto close = name.rfind('"');
    if (open == std::string::npos || close <= open) return {};
    return name.substr(open + 1, close - open - 1);
}

}  // namespace

WindowManager::WindowManager() : home_(makeTempFolder("wm")) {
    // Openbox's own settings without edge resistance, which would hold a dragged window at the
    // edge of the screen a few pixels short of where the pointer took it.
    std::vector<std::string> argv{"openbox", "--sm-disable"};
    if (auto rc = readFile("/etc/xdg/openbox/rc.xml")) {
        // The two settings need a pattern each, since <strength> does not match inside
        // <screen_edge_strength>.
        std::string text = std::regex_replace(*rc, std::regex("<strength>[0-9]+</strength>"), "<strength>0</strength>");
        text = std::regex_replace(text, std::regex("<screen_edge_strength>[0-9]+</screen_edge_strength>"),
                                  "<screen_edge_strength>0</screen_edge_strength>");
        writeFile(home_ / "rc.xml", text);
        argv.insert(argv.end(), {"--config-file", (home_ / "rc.xml").string()});
    }
    int quiet = ::open("/dev/null", O_WRONLY);
    pid_ = spawn(argv,
                 {{"DISPLAY", testDisplay()},
                  {"HOME", home_.string()},
                  {"XDG_CONFIG_HOME", (home_ / "config").string()},
                  {"XDG_CACHE_HOME", (home_ / "cache").string()}},
                 quiet, quiet);
    ::close(quiet);
    // A started process does not yet manage windows; it counts as ready once it has put its name
    // on the display.
    ready_ = pid_ > 0 && waitFor([] { return windowManagerName() == "Openbox"; }, std::chrono::seconds(30));
}

WindowManager::~WindowManager() {
    // Stopped before its folder is removed, so that it does not write there during the removal.
    // The error code keeps a failed removal from throwing out of the destructor.
    killGroup(pid_);
    std::error_code ec;
    fs::remove_all(home_, ec);
}

// The daemon prints its address to the pipe, and --nofork keeps it the very process whose pid is
// held here. The address stays empty if it fails to start.
DbusSession::DbusSession() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The session bus chatters about the services it starts; the tests do not need to hear it.
    int quiet = ::open("/dev/null", O_WRONLY);
    pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=" + std::to_string(fds[1])},
                 {}, quiet, quiet);
    ::close(quiet);
    ::close(fds[1]);
    address_ = readLineFrom(fds[0], std::chrono::seconds(10));
    ::close(fds[0]);
}

DbusSession::~DbusSession() { killGroup(pid_); }

// The home exists from construction on, so a test can put files there before start().
Quor::Quor() : home(makeTempFolder("home")) {}

Quor::~Quor() {
    stop();
    std::error_code ec;
    if (!std::getenv("QUOR_KEEP_TEST_HOME")) fs::remove_all(home, ec);
}

// Later layers win: the fixed values, then the display's, then the test's extraEnvironment.
// spawn() lays the result over the test process's own environment.
std::map<std::string, std::string> Quor::environment() const {
    std::map<std::string, std::string> env{
        {"HOME", home.string()},
        {"XDG_DATA_HOME", dataHome().string()},
        {"XDG_CONFIG_HOME", configHome().string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"XDG_RUNTIME_DIR", (home / "runtime").string()},
        {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
        {"GDK_BACKEND", "x11"},
        {"WAYLAND_DISPLAY", ""},
        {"NO_AT_BRIDGE", "1"},
        {"GTK_A11Y", "none"},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
    };
    if (display)
        for (const auto& [name, value] : display->clientEnvironment()) env[name] = value;
    else
        env["DISPLAY"] = testDisplay();
    // The web view's sandbox finds the compositor's socket by name in the runtime folder, so
    // the host gets a link to it there (start()) and its name.
    if (!env["WAYLAND_DISPLAY"].empty() && env["WAYLAND_DISPLAY"].front() == '/') env["WAYLAND_DISPLAY"] = "wayland-0";
    for (const auto& [name, value] : extraEnvironment) env[name] = value;
    return env;
}

// May be called again while an earlier process runs: that one moves to earlier_, and stop() ends
// both.
void Quor::start(const std::vector<std::string>& args) {
    fs::create_directories(home / "runtime");
    ::chmod((home / "runtime").c_str(), 0700);
    if (display) {
        const auto socket = display->clientEnvironment()["WAYLAND_DISPLAY"];
        std::error_code ec;
        // The link has the name that environment() gives the host for an absolute socket path. A
        // second start finds it in place and leaves it.
        if (!socket.empty() && socket.front() == '/' && !fs::is_symlink(home / "runtime" / "wayland-0", ec))
            fs::create_symlink(socket, home / "runtime" / "wayland-0", ec);
    }
    if (pid_ > 0) earlier_.push_back(pid_);
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    // Appended: a process started earlier may still be writing its last lines.
    int logFd = ::open((home / "quor.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_ = spawn(argv, environment(), logFd, logFd);
    ::close(logFd);
}

// Runs another instance to its end beside the one in pid_, which is left alone. The timeout
// command reports 124 when the time runs out.
int Quor::launchAgain(const std::vector<std::string>& args, int timeoutSeconds) {
    std::vector<std::string> argv{"timeout", std::to_string(timeoutSeconds), binary};
    argv.insert(argv.end(), args.begin(), args.end());
    int code = -1;
    capture(argv, environment(), &code);
    return code;
}

// A process found to have ended is reaped by this call, so its exit code is no longer there for
// waitForExit(); ask that first where the code matters.
bool Quor::running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

void Quor::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

void Quor::signalGroup(int sig) {
    if (pid_ > 0) ::kill(-pid_, sig);
}

// The real binary is a launcher, and the pid wanted is that of the host, its first child; -1 until
// there is one. Any other binary, such as a probe, is the process itself.
pid_t Quor::pid() const {
    if (pid_ <= 0 || binary != QUOR_BINARY) return pid_;
    const auto children = childProcesses(pid_);
    return children.empty() ? -1 : children.front();
}

// Nothing comes back in three cases: no process, time run out, or an end by a signal. The process
// is looked at once even with a timeout of zero.
std::optional<int> Quor::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the number may go to an unrelated process, which stop() must not
            // signal.
            pid_ = -1;
            if (!WIFEXITED(status)) return std::nullopt;
            return WEXITSTATUS(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// Can be called repeatedly: a pid of -1 makes killGroup() return at once.
void Quor::stop() {
    killGroup(pid_);
    pid_ = -1;
    for (pid_t pid : earlier_) killGroup(pid);
    earlier_.clear();
}

std::vector<std::pair<std::string, std::string>> hostWindows(bool onlyShown) {
    const std::map<std::string, std::string> display{{"DISPLAY", testDisplay()}};
    std::vector<std::string> criteria{"--classname", "^quor$"};
    if (onlyShown) criteria.insert(criteria.begin(), "--onlyvisible");
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string& id : findWindows(criteria)) {
        int code = -1;
        std::string name = capture({"xdotool", "getwindowname", id}, display, &code);
        while (!name.empty() && name.back() == '\n') name.pop_back();
        // Pop-ups carry the plain name "Quor" (openPopupHeights() finds them by it) and are left
        // out here. Windows with an empty name are passed on, and the callers skip them.
        if (code == 0 && name != "Quor") found.emplace_back(id, name);
    }
    return found;
}

std::optional<std::string> Quor::windowId() const {
    // The toplevel is the one that carries the application's window title.
    for (const auto& [id, name] : hostWindows(false))
        if (!name.empty()) return id;
    return std::nullopt;
}

int Quor::windowCount(bool onlyShown) const {
    // A window gone between the search and the look at its name is not counted (a window that
    // stays is seen with its name at the next count).
    int windows = 0;
    for (const auto& [id, name] : hostWindows(onlyShown)) windows += !name.empty();
    return windows;
}

std::optional<std::string> Quor::windowTitle() const {
    auto id = windowId();
    if (!id) return std::nullopt;
    auto name = capture({"xdotool", "getwindowname", *id}, {{"DISPLAY", testDisplay()}});
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

bool Quor::waitForTitle(const std::string& title, std::chrono::milliseconds timeout) const {
    // With no window the optional is empty and equals no title, not even an empty one.
    return waitFor([&] { return windowTitle() == title; }, timeout);
}

std::string Quor::log() const { return readFile(home / "quor.log").value_or(""); }

namespace {

// The store's file name for a key: its base64url form without padding.
std::string base64url(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    // Bits gather in value and leave six at a time. "report" gives cmVwb3J0 with nothing left
    // over; "a" gives Y from its first six bits, and its last two, shifted left by four, give Q.
    for (unsigned char c : bytes) {
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 6) out.push_back(digits[(value >> (bits -= 6)) & 63]);
    }
    if (bits > 0) out.push_back(digits[(value << (6 - bits)) & 63]);
    return out;
}

}  // namespace

std::string Quor::pageReport() const { return pageValue("report"); }

// A value not yet written reads as an empty string, the same as an empty file.
std::string Quor::pageValue(const std::string& key) const {
    return readFile(dataHome() / "Corvane" / "Store" / (base64url(key) + ".json")).value_or("");
}

// The predicate is also asked about the empty string while there is no report, so it must cope
// with that.
bool Quor::waitForReport(const std::function<bool(const std::string&)>& predicate,
                         std::chrono::milliseconds timeout) const {
    return waitFor([&] { return predicate(pageReport()); }, timeout);
}

bool windowTitledExists(const std::string& title) {
    // xdotool takes the name as a regular expression: the anchors demand the whole title, and
    // special characters in it keep their meaning.
    return !findWindows({"--name", "^" + title + "$"}).empty();
}

// Gives the first match within ten seconds, or nothing.
std::optional<std::string> shownWindow(const std::string& pattern) {
    std::optional<std::string> found;
    waitFor([&] {
        const auto ids = findWindows({"--onlyvisible", "--name", pattern});
        if (!ids.empty()) found = ids.front();
        return found.has_value();
    }, std::chrono::seconds(10));
    return found;
}

std::vector<int> openPopupHeights() {
    std::vector<int> heights;
    const auto display = std::map<std::string, std::string>{{"DISPLAY", testDisplay()}};
    std::istringstream tree(capture({"xwininfo", "-root", "-tree"}, display));
    // Captures id, width and height: a line with 180x34+ yields 34. The page's window has another
    // title and does not match.
    const std::regex popup(R"re((0x[0-9a-f]+) "Quor": \("quor" "quor"\)\s+(\d+)x(\d+)\+)re");
    std::string line;
    std::smatch match;
    while (std::getline(tree, line)) {
        // Windows one pixel wide or high are passed over before the costlier query for their map
        // state.
        if (!std::regex_search(line, match, popup) || std::stoi(match[2]) <= 1 || std::stoi(match[3]) <= 1)
            continue;
        // GTK keeps a closed pop-up's surface and only unmaps it.
        if (capture({"xwininfo", "-id", match[1]}, display).find("Map State: IsViewable") != std::string::npos)
            heights.push_back(std::stoi(match[3]));
    }
    return heights;
}

}  // namespace quor::backend
