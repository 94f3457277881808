/*
 * Starts an accessibility bus for one test and reads it through a Python probe. Each tree query
 * runs a new probe process in the environment the launcher got, then parses what it printed as
 * JSON. Listening for focus instead keeps one probe running in the background, and its log is
 * polled for words that mark its progress. The free functions at the end search the returned JSON
 * in memory and never touch the bus.
 */
#include "backend/accessibility_bus.h"

#include <cstdio>
#include <thread>

namespace quor::backend {

using namespace std::chrono_literals;

namespace {

const std::string kProbe = std::string(QUOR_SOURCE_DIR) + "/tests/backend/probes/atspi_probe.py";

}  // namespace

AccessibilityBus::AccessibilityBus(Quor& quor) : quor_(quor) {
    quor_.extraEnvironment["GTK_A11Y"] = "atspi";
    quor_.extraEnvironment["NO_AT_BRIDGE"] = "0";
    // Must exist before the launcher starts, since environment() names it as XDG_RUNTIME_DIR.
    fs::create_directories(quor_.home / "runtime");
    const auto env = environment();
    std::vector<std::string> argv{"env"};
    for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
    argv.insert(argv.end(), {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    launcher_ = startLogged(argv, quor_.home / "at-spi.log");
    // Asked of the bus itself: a call to org.a11y.Bus before the launcher owns the name would
    // have the session bus start another launcher, with the real home's socket, shared with
    // every other test.
    ready_ = launcher_ > 0 && waitFor([&] {
        // The reply is printed as "(true,)" or "(false,)", so finding "true" is enough; empty
        // output counts as not yet and is asked again.
        return capture({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.a11y.Bus"},
                       env)
                   .find("true") != std::string::npos;
    }, 20s);
}

AccessibilityBus::~AccessibilityBus() {
    // Still positive only when listenForFocus() was not followed by focusHeard(), which sets it
    // back to -1.
    if (focusProbe_ > 0) stopProcess(focusProbe_);
    stopProcess(launcher_);
}

std::map<std::string, std::string> AccessibilityBus::environment() const {
    // The tests' X display under Wayland too: the registry gives up without a display, and
    // the host then has no registry to join.
    return {{"DISPLAY", testDisplay()},
            {"HOME", quor_.home.string()},
            {"XDG_RUNTIME_DIR", (quor_.home / "runtime").string()},
            {"DBUS_SESSION_BUS_ADDRESS", quor_.busAddress()},
            {"NO_AT_BRIDGE", "0"}};
}

namespace {

// The probe's JSON; its warnings, if any, come before it on the same stream.
nlohmann::json probeAnswer(const std::string& text) {
    // Looks for "[{" because a warning may hold a bracket of its own: in "warn [x] [{...}]"
    // parsing starts at the second. An empty "[]" has no such start, so the whole text is parsed;
    // with a warning before it that fails, and the result is an empty array all the same.
    const auto start = text.find("[{");
    // The false makes bad input a discarded value instead of an exception, so a probe that timed
    // out without output reads as an empty array.
    auto tree = nlohmann::json::parse(start == std::string::npos ? text : text.substr(start), nullptr, false);
    return tree.is_discarded() ? nlohmann::json::array() : tree;
}

}  // namespace

nlohmann::json AccessibilityBus::windows(const std::string& app) const {
    return probeAnswer(capture({"timeout", "20", "/usr/bin/python3", kProbe, "windows", app}, environment()));
}

nlohmann::json AccessibilityBus::menus(const std::string& app) const {
    return probeAnswer(capture({"timeout", "20", "/usr/bin/python3", kProbe, "menus", app}, environment()));
}

nlohmann::json AccessibilityBus::chrome(const std::string& app) const {
    return probeAnswer(capture({"timeout", "20", "/usr/bin/python3", kProbe, "chrome", app}, environment()));
}

nlohmann::json AccessibilityBus::tree(const std::string& app) const {
    std::vector<std::string> argv{"timeout", "60", "/usr/bin/python3", kProbe, "tree"};
    // Left off when empty, not passed as an empty argument.
    if (!app.empty()) argv.push_back(app);
    return probeAnswer(capture(argv, environment()));
}

fs::path AccessibilityBus::focusLog() const { return quor_.home / "focus-probe.log"; }

// One listener at a time, as focusProbe_ holds a single process. It ends by itself after 120
// seconds, so the focus has to arrive within that time. After a false return the process is still
// recorded, and the destructor stops it.
bool AccessibilityBus::listenForFocus(const std::string& name, const std::string& role) {
    std::vector<std::string> argv{"env"};
    for (const auto& [key, value] : environment()) argv.push_back(key + "=" + value);
    argv.insert(argv.end(), {"timeout", "120", "/usr/bin/python3", kProbe, "focus", name, role});
    focusProbe_ = startLogged(argv, focusLog());
    if (!waitFor([&] { return readFile(focusLog()).value_or("").find("listening") != std::string::npos; }, 30s))
        return false;
    // The registry tells the applications about a new listener on its own time.
    std::this_thread::sleep_for(500ms);
    return true;
}

bool AccessibilityBus::focusHeard() {
    // Reads the log, so a focus event that came before this call counts too.
    const bool heard =
        waitFor([&] { return readFile(focusLog()).value_or("").find("focused") != std::string::npos; }, 20s);
    stopProcess(focusProbe_);
    focusProbe_ = -1;
    if (!heard) std::fprintf(stderr, "focus probe:\n%s\n", readFile(focusLog()).value_or("").c_str());
    return heard;
}

// The pointers lead into tree, which must outlive them: passing the result of a query directly
// would leave them dangling. A node comes before its children, and the search goes on below a
// match, so nested matches are found as well.
std::vector<const nlohmann::json*> findNodes(const nlohmann::json& tree,
                                             const std::function<bool(const nlohmann::json&)>& predicate) {
    std::vector<const nlohmann::json*> found;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
        if (node.is_array()) {
            for (const auto& item : node) walk(item);
            return;
        }
        if (!node.is_object()) return;
        if (predicate(node)) found.push_back(&node);
        // The check is needed because operator[] on a const object requires the key to exist.
        if (node.contains("children")) walk(node["children"]);
    };
    walk(tree);
    return found;
}

const nlohmann::json* findNode(const nlohmann::json& tree, const std::string& role, const std::string& name) {
    auto found = findNodes(tree, [&](const nlohmann::json& node) {
        // value() throws on anything but an object; findNodes() calls the predicate on objects
        // only.
        return node.value("role", "") == role && node.value("name", "") == name;
    });
    return found.empty() ? nullptr : found.front();
}

bool hasState(const nlohmann::json& node, const std::string& state) {
    for (const auto& s : node.value("states", nlohmann::json::array()))
        if (s == state) return true;
    return false;
}

// Returns copies, so they may outlive node. A label without a name adds an empty string and keeps
// its place in the order.
std::vector<std::string> labelsBelow(const nlohmann::json& node) {
    std::vector<std::string> labels;
    // The node itself is no label; its whole subtree is searched.
    for (const auto* label :
         findNodes(node, [](const nlohmann::json& n) { return n.value("role", "") == "label"; }))
        labels.push_back(label->value("name", ""));
    return labels;
}

}  // namespace quor::backend
