/*
 * Builds menu items as plain values: each maker starts from a default MenuItem and sets only the
 * fields its kind needs, and every title goes through label, so the page can rename an item
 * without changing its action or identifier.
 */
#include "menus/menu_items.h"

namespace quor {

MenuItem separator() {
    MenuItem item;
    item.kind = MenuItem::Kind::Separator;
    return item;
}

std::string MenuItemFactory::label(const std::string& key, const std::string& defaultTitle) const {
    return menuLabel(labels, key, defaultTitle);
}

MenuItem MenuItemFactory::command(const std::string& key, const std::string& defaultTitle,
                                  const std::string& keyEquivalent,
                                  std::uint32_t modifiers) const {
    MenuItem item;
    item.title = label(key, defaultTitle);
    item.action = "menuCommand:";
    item.keyEquivalent = keyEquivalent;
    // Set even when keyEquivalent is empty, so a modifier here does not by itself mean the item
    // has a shortcut.
    item.modifiers = modifiers;
    item.targetIsDelegate = true;
    // validateMenuItem picks its rule from this string, so changing a key affects enabling as well
    // as the title lookup: "view:beats" loses its five-character prefix and "beats" is compared
    // with the page's view.
    item.representedObject = key;
    return item;
}

MenuItem MenuItemFactory::delegateAction(const std::string& key, const std::string& defaultTitle,
                                         const std::string& action) const {
    MenuItem item;
    item.title = label(key, defaultTitle);
    item.action = action;
    // representedObject stays unset, which validateMenuItem answers with enabled and no check
    // mark, whatever the page's state.
    item.targetIsDelegate = true;
    return item;
}

MenuItem MenuItemFactory::standard(const std::string& key, const std::string& defaultTitle,
                                   const std::string& action, const std::string& keyEquivalent,
                                   std::uint32_t modifiers) const {
    MenuItem item;
    item.title = label(key, defaultTitle);
    item.action = action;
    item.keyEquivalent = keyEquivalent;
    item.modifiers = modifiers;
    return item;
}

MenuItem MenuItemFactory::submenu(const std::string& key, const std::string& defaultTitle,
                                  std::vector<MenuItem> items) const {
    MenuItem item;
    item.title = label(key, defaultTitle);
    item.submenuTitle = item.title;
    // With empty items the result has neither an action nor a submenu to open.
    item.submenu = std::move(items);
    return item;
}

}  // namespace quor
