// The page's first and last control, for the keyboard focus coming into the page by Tab or
// Shift+Tab from the window's own controls. WebKitGTK, given GTK's focus that way, leaves the
// page's document without a focused element; a native window puts the focus on the first
// control (Tab) or the last one (Shift+Tab). A script in a world of its own, which the page can
// neither see nor call, finds that control and focuses it. It runs only then: added to every
// page at its start, the world would be made on the way to the page's first script, for a
// key most loads never see.
#include "platform/gtk/gtk_web_view.h"

#include <string>

namespace quor::gtk {
namespace {

constexpr const char* kWorld = "quor-focus-edge";

// The page's controls in the order Tab visits them: positive tabindex first, in its order, then
// the others in document order; each one shown, enabled and not inert.
constexpr const char* kScript = R"JS(
const tabbable = () => {
  const candidates = document.querySelectorAll(
    'a[href], area[href], button, input, select, textarea, iframe, summary, audio[controls], ' +
    'video[controls], [tabindex], [contenteditable]:not([contenteditable="false"])');
  const shown = [...candidates].filter((e) => e.tabIndex >= 0 && !e.disabled && e.type !== 'hidden' &&
    !e.closest('[inert]') && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden');
  const ordered = shown.filter((e) => e.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex);
  return ordered.concat(shown.filter((e) => e.tabIndex === 0));
};
const controls = tabbable();
const target = FIRST ? controls[0] : controls[controls.length - 1];
if (target) target.focus();
)JS";

}  // namespace

void GtkWebView::focusPageEdge(WebKitWebView* view, bool first) {
    // A block of its own, so the world keeps no names from one call to the next.
    const std::string call = std::string("{ const FIRST = ") + (first ? "true" : "false") + ";" + kScript + "}";
    webkit_web_view_evaluate_javascript(view, call.c_str(), -1, kWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quor::gtk
