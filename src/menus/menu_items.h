// Makers of the menu bar's items, each titled through the page's label table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "menus/main_menu.h"

namespace quor {

MenuItem separator();

struct MenuItemFactory {
    const Labels& labels;

    std::string label(const std::string& key, const std::string& defaultTitle) const;

    // A page command: forwarded as "menuCommand:" with the label key as its identifier and
    // validated from the page's state.
    MenuItem command(const std::string& key, const std::string& defaultTitle,
                     const std::string& keyEquivalent = "",
                     std::uint32_t modifiers = kModCommand) const;
    // One of the host's own actions, answered by the delegate.
    MenuItem delegateAction(const std::string& key, const std::string& defaultTitle,
                            const std::string& action) const;
    // A platform action: no target, so the platform performs and enables it.
    MenuItem standard(const std::string& key, const std::string& defaultTitle,
                      const std::string& action, const std::string& keyEquivalent = "",
                      std::uint32_t modifiers = kModCommand) const;
    // An item that only opens its submenu; the submenu carries the same title.
    MenuItem submenu(const std::string& key, const std::string& defaultTitle,
                     std::vector<MenuItem> items) const;
};

}  // namespace quor
