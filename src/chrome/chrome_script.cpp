/*
 * Builds script text from flags and an integer, so nothing in it needs quoting. One script defines
 * the chrome object for a new page; the other calls the page's hook, if it has one, with changed
 * state.
 */
#include "chrome/chrome_script.h"

namespace quor {
namespace {
const char* boolText(bool b) { return b ? "true" : "false"; }
}  // namespace

std::string chromeUserScript(bool quorTitleBar, bool fullScreen, std::int64_t shellBuild) {
    return std::string("window.__cvChrome = { unified: ") + boolText(quorTitleBar) +
           ", fullscreen: " + boolText(fullScreen) + ", shell: " + std::to_string(shellBuild) +
           " };";
}

std::string pushChromeStateScript(bool quorTitleBar, bool fullScreen) {
    return std::string("window.__cvSetChrome && window.__cvSetChrome({ unified: ") +
           boolText(quorTitleBar) + ", fullscreen: " + boolText(fullScreen) + " });";
}

}  // namespace quor
