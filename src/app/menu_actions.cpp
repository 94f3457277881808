// The delegate side of the menu bar: building it from the table and answering its items.
#include "app/app_delegate.h"
#include "bundle/update_prompts.h"
#include "menus/command_routing.h"
#include "menus/main_menu.h"

namespace quor {

void AppDelegate::buildMainMenu() {
    // The table is built from labels as they stand now, so handleStateMessage calls this again
    // whenever the page sends different ones.
    desktop_.setMainMenu(buildMainMenuTable(labels, quorTitleBar), *this);
}

void AppDelegate::performMenuAction(const MenuItem& item) {
    if (item.action == "menuCommand:") menuCommand(item);
    else if (item.action == "toggleTitleBar:") toggleTitleBar();
    else if (item.action == "checkForUpdatesMenu:") checkForUpdatesMenu();
}

void AppDelegate::checkForUpdatesMenu() {
    // Null until launch has made it; the menu item does nothing before then.
    if (updatePrompts) updatePrompts->checkForUpdatesMenu();
}

void AppDelegate::menuCommand(const MenuItem& item) {
    if (!item.representedObject) return;
    const bool fromKeyboard = desktop_.currentEventIsKeyDown();
    if (!webView) return;
    webView->evaluateScript(menuCommandScript(*item.representedObject, fromKeyboard));
}

MenuValidation AppDelegate::validateMenuItem(const MenuItem& item) {
    // The qualifier is needed because the member of the same name hides the free function. With no
    // window, full screen counts as false.
    return quor::validateMenuItem(item, shellState, quorTitleBar,
                                  window && window->isFullScreen());
}

}  // namespace quor
