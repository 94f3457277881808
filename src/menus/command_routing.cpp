#include "menus/command_routing.h"

namespace quor {

std::string menuCommandScript(const std::string& identifier, bool fromKeyboard) {
    std::string escaped;
    for (char c : identifier) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '\'') escaped += "\\'";
        else escaped += c;
    }
    return "window.__cvMenu && window.__cvMenu('" + escaped + "', { key: " +
           (fromKeyboard ? "true" : "false") + " });";
}

MenuValidation validateMenuItem(const MenuItem& item, const Json& shellState, bool quorTitleBar,
                                bool windowFullScreen) {
    (void)item;
    (void)shellState;
    (void)quorTitleBar;
    (void)windowFullScreen;
    return {};
}

}  // namespace quor
