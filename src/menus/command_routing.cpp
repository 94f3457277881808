#include "menus/command_routing.h"

namespace quor {

// Backslashes first, so the backslash added before a quote is not doubled again.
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

}  // namespace quor
