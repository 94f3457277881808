#include "chrome/context_menu.h"

namespace quor {

std::vector<std::size_t> contextMenuEntriesToKeep(const std::vector<ContextMenuEntry>& entries) {
    bool editable = false;
    for (const auto& entry : entries) editable = editable || (!entry.separator && entry.identifier == kContextMenuPaste);

    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (entry.separator) {
            kept.push_back(i);
            continue;
        }
        const bool editingCommand = entry.identifier == kContextMenuCopy || entry.identifier == kContextMenuPaste ||
                                    entry.identifier == kContextMenuLookUp;
        if (editingCommand || (entry.identifier.empty() && editable && !entry.hasSubmenu)) kept.push_back(i);
    }

    // A separator stays only after an item, and only when an item follows it.
    std::vector<std::size_t> tidy;
    bool afterSeparator = true;  // nothing before the first entry counts as a separator
    for (std::size_t index : kept) {
        const bool separator = entries[index].separator;
        if (!(separator && afterSeparator)) tidy.push_back(index);
        afterSeparator = separator;
    }
    if (!tidy.empty() && entries[tidy.back()].separator) tidy.pop_back();
    return tidy;
}

}  // namespace quor
