// The page's context menu cut down to editing: the web view's own commands (open link, reload,
// inspect, ...) have no place in an application window.
#pragma once

#include <string>
#include <vector>

namespace quor {

struct ContextMenuEntry {
    bool separator = false;
    // The web view's name for a built-in command ("copy", "paste", "lookUp", "reload", ...);
    // empty for an item the web view gives no name (editing helpers such as spelling guesses).
    std::string identifier;
    bool hasSubmenu = false;
};

inline constexpr const char* kContextMenuCopy = "copy";
inline constexpr const char* kContextMenuPaste = "paste";
inline constexpr const char* kContextMenuLookUp = "lookUp";

// Which entries stay, as positions into entries, in order. Copy, Paste and Look Up always
// stay; any other named command goes. In a menu without Paste (plain page text) unnamed items
// go too; in one with Paste (an editable field) unnamed items stay unless they open a submenu.
// Then separators are tidied: none first, none last, never two in a row. An empty result means
// no menu is shown.
std::vector<std::size_t> contextMenuEntriesToKeep(const std::vector<ContextMenuEntry>& entries);

}  // namespace quor
