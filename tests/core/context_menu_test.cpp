// The context menu keeps the editing commands only, with its separators tidied.
#include <gtest/gtest.h>

#include "chrome/context_menu.h"

namespace quor::testing {
namespace {

// A menu written as text: "-" a separator, "name" a named command, "*" an unnamed item,
// "*>" an unnamed submenu, "name>" a named submenu.
std::vector<ContextMenuEntry> menu(const std::vector<std::string>& items) {
    std::vector<ContextMenuEntry> entries;
    // Taken by value, because the submenu mark is cut off the copy while the caller's text stays
    // whole.
    for (std::string item : items) {
        ContextMenuEntry entry;
        entry.separator = item == "-";
        // The mark goes before the name is read, so "*>" becomes an unnamed entry with a submenu
        // and "fonts>" one named "fonts".
        if (!item.empty() && item.back() == '>') {
            entry.hasSubmenu = true;
            item.pop_back();
        }
        if (!entry.separator && item != "*") entry.identifier = item;
        entries.push_back(entry);
    }
    return entries;
}

std::vector<std::string> trimmed(const std::vector<std::string>& items) {
    const auto entries = menu(items);
    std::vector<std::string> out;
    // The kept indices count entries, which menu() builds one for one from items, so the same
    // index finds the original text.
    for (std::size_t index : contextMenuEntriesToKeep(entries)) out.push_back(items[index]);
    return out;
}

// Unnamed items stay only in the cases that offer paste, and there only without a submenu.
// Separators are tidied after the removals: in "paste", "-", "*>", "-", "*" the submenu goes, and
// the two separators that then meet become one.
TEST(ContextMenu, KeepsTheEditingCommandsAndTidiesSeparators) {
    const struct {
        const char* what;
        std::vector<std::string> in, out;
    } cases[] = {
        {"plain text: Copy and Look Up", {"copy", "-", "lookUp", "-", "back", "forward", "reload", "-", "inspect"},
         {"copy", "-", "lookUp"}},
        {"plain text: unnamed items go", {"*", "copy", "*>", "-", "inspect"}, {"copy"}},
        {"editable: Copy, Paste and unnamed items without submenus",
         {"*", "*", "-", "copy", "paste", "-", "*>", "-", "*", "inspect"}, {"*", "*", "-", "copy", "paste", "-", "*"}},
        {"a named submenu goes in a field too", {"copy", "paste", "fonts>"}, {"copy", "paste"}},
        {"leading, doubled and trailing separators", {"-", "-", "copy", "-", "-", "-", "lookUp", "-"}, {"copy", "-", "lookUp"}},
        {"nothing left: empty", {"back", "-", "reload", "-"}, {}},
        {"empty stays empty", {}, {}},
        {"only separators", {"-", "-"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(trimmed(c.in), c.out) << c.what;
}

}  // namespace
}  // namespace quor::testing
