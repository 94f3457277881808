#include "menus/main_menu.h"

namespace quor {

std::string menuLabel(const Labels& labels, const std::string& key,
                      const std::string& defaultTitle) {
    auto it = labels.find(key);
    if (it == labels.end() || it->second.empty()) return defaultTitle;
    return it->second;
}

std::vector<Menu> buildMainMenuTable(const Labels& labels, bool quorTitleBar) {
    (void)labels;
    (void)quorTitleBar;
    return {};
}

}  // namespace quor
