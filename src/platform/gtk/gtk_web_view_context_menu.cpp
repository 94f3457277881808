// The web view's context menu, cut down to the editing commands before it is shown.
#include <webkit/webkit.h>

#include <vector>

#include "chrome/context_menu.h"
#include "platform/gtk/gtk_web_view.h"

namespace quor::gtk {
namespace {

// WebKitGTK names its built-in items by stock action. Copy and Paste are the commands kept by
// name (WebKitGTK has no Look Up); the editing helpers (Cut, Delete, Select All, spelling,
// emoji, plain-text paste, input methods) are the items the page's editing relies on and count
// as unnamed; everything else (links, images, media, history, reload, inspector) is named.
std::string identifierOf(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY: return kContextMenuCopy;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return kContextMenuPaste;
        case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM:
            return {};
        default:
            return "webkit-" + std::to_string(static_cast<int>(action));
    }
}

gboolean trimContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuItem*> items;
    std::vector<ContextMenuEntry> entries;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        ContextMenuEntry entry;
        entry.separator = webkit_context_menu_item_is_separator(item);
        if (!entry.separator) entry.identifier = identifierOf(webkit_context_menu_item_get_stock_action(item));
        entry.hasSubmenu = webkit_context_menu_item_get_submenu(item) != nullptr;
        items.push_back(item);
        entries.push_back(std::move(entry));
    }
    const std::vector<std::size_t> keep = contextMenuEntriesToKeep(entries);
    std::vector<bool> kept(items.size(), false);
    for (std::size_t index : keep) kept[index] = true;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!kept[i]) webkit_context_menu_remove(menu, items[i]);
    return keep.empty();  // true: nothing to show, so no menu at all
}

}  // namespace

void GtkWebView::connectContextMenu() {
    g_signal_connect(view_, "context-menu", G_CALLBACK(trimContextMenu), nullptr);
}

}  // namespace quor::gtk
