// Enabling and check marks from the page's last "state" message. Nothing is cached: every
// call reads the state afresh, so a new message takes effect at the next validation.
#include <string_view>

#include "menus/command_routing.h"

namespace quor {
namespace {

// The keys this side reads; a value of the wrong JSON type counts as missing.
struct PageState {
    bool inWorkspace = false;
    bool board = false;
    std::string view;
    const Json* dna = nullptr;  // an object, or nothing
};

const Json* member(const Json& object, const std::string& key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isTrue(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

PageState readPageState(const Json& shellState) {
    PageState state;
    state.inWorkspace = isTrue(member(shellState, "inWorkspace"));
    state.board = isTrue(member(shellState, "board"));
    if (auto view = member(shellState, "view"); view && view->is_string())
        state.view = view->get<std::string>();
    if (auto dna = member(shellState, "dna"); dna && dna->is_object()) state.dna = dna;
    return state;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

MenuValidation validateMenuItem(const MenuItem& item, const Json& shellState, bool quorTitleBar,
                                bool windowFullScreen) {
    if (!item.representedObject) return {true, std::nullopt};
    const std::string& id = *item.representedObject;

    // Switching the title bar has no meaning in full screen, where there is no title bar.
    if (id == "titlebar") return {!windowFullScreen, quorTitleBar};

    const PageState state = readPageState(shellState);
    const bool onBoard = state.inWorkspace && state.board;

    if (startsWith(id, "view:")) {
        const std::string name = id.substr(5);
        // The overview is a part of the beats view, so Beats carries the mark there.
        const bool checked = name == state.view || (name == "beats" && state.view == "overview");
        return {state.inWorkspace, checked};
    }
    if (startsWith(id, "dna:")) return {onBoard, state.dna && isTrue(member(*state.dna, id.substr(4)))};
    if (startsWith(id, "tl:") || id == "swap-panels" || id == "focus-editor")
        return {onBoard, std::nullopt};
    if (id == "settings" || id == "about") return {true, std::nullopt};
    if (startsWith(id, "help") || id == "release-notes" || id == "site" || id == "select-all")
        return {true, std::nullopt};
    return {state.inWorkspace, std::nullopt};
}

}  // namespace quor
