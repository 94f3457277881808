// The desktop's accessibility bus for one test: at-spi-bus-launcher started on the test's private
// session bus, with its socket in the test's own runtime folder (the launcher otherwise puts it
// under the real home, where tests run side by side would replace each other's), and the
// accessibility tree read through it the way a screen reader reads it (pyatspi).
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/harness.h"

namespace quor::backend {

class AccessibilityBus {
public:
    // Starts the bus for quor's session and turns the host's accessibility on (the harness
    // turns it off for the other tests); call before quor.start().
    explicit AccessibilityBus(Quor& quor);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool ready() const { return ready_; }
    // Every application's tree, or only the one named app: {role, name, states, text?,
    // children}. A page waiting in one of its dialogs answers nothing until it is closed, so a
    // look at the window's tree then leaves the page out.
    nlohmann::json tree(const std::string& app = "") const;
    // The named app's windows alone, without their contents: {role, name, states, path}; the
    // path names one window for as long as it lives.
    nlohmann::json windows(const std::string& app) const;
    // The named app's menus that are shown (the menu bar's and context menus), without the
    // page's tree: {role, name, focus}, focus the name of the item that has the focus or null.
    nlohmann::json menus(const std::string& app) const;
    // The parts of the named app's windows around the page (the page's tree left out), in tree
    // order: {role, name, states, extents}, extents [x, y, width, height] relative to the
    // window's top left corner, which GTK knows under every display server (null for a part
    // that has none).
    nlohmann::json chrome(const std::string& app) const;
    // Listening for the focus reaching a node of that name and role, from before quor starts,
    // as a screen reader is there before the applications it reads (the web process learns at
    // its start which events anybody listens to): listenForFocus returns once the listener is
    // registered; focusHeard waits for the event, true when it came, and stops listening.
    bool listenForFocus(const std::string& name, const std::string& role);
    bool focusHeard();

private:
    std::map<std::string, std::string> environment() const;
    fs::path focusLog() const;

    Quor& quor_;
    pid_t launcher_ = -1;
    bool ready_ = false;
    pid_t focusProbe_ = -1;
};

// Nodes of a tree, depth first, that satisfy predicate.
std::vector<const nlohmann::json*> findNodes(const nlohmann::json& tree,
                                             const std::function<bool(const nlohmann::json&)>& predicate);
// The first node with that role and name, or null.
const nlohmann::json* findNode(const nlohmann::json& tree, const std::string& role, const std::string& name);
bool hasState(const nlohmann::json& node, const std::string& state);
// The names of the labels below node, in order (a menu item's title and its shortcut).
std::vector<std::string> labelsBelow(const nlohmann::json& node);

}  // namespace quor::backend
