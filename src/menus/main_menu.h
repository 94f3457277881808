// The menu bar as data: seven menus, their items, shortcuts and command identifiers, with
// titles the page may replace.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace quor {

using Labels = std::map<std::string, std::string>;

// The page's non-empty title for key, else the English default.
std::string menuLabel(const Labels& labels, const std::string& key,
                      const std::string& defaultTitle);

// The maker's web-site domain name, a setting of the build; the default title of "site".
const char* makerSiteDomain();

// Every menu of the bar in order: application, File, Edit, View, Export, Window, Help.
std::vector<Menu> buildMainMenuTable(const Labels& labels, bool quorTitleBar);

}  // namespace quor
