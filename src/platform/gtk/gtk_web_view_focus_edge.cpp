// The page's first and last control, for the keyboard focus coming into the page by Tab or
// Shift+Tab from the window's own controls. WebKitGTK, given GTK's focus that way, leaves the
// page's document without a focused element; a native window puts the focus on the first
// control (Tab) or the last one (Shift+Tab). A script in a world of its own, which the page can
// neither see nor call, finds that control and focuses it.
#include "platform/gtk/gtk_web_view.h"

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
window.quorFocusEdge = (first) => {
  const controls = tabbable();
  const target = first ? controls[0] : controls[controls.length - 1];
  if (target) target.focus();
};
)JS";

}  // namespace

void GtkWebView::addFocusEdgeScript() {
    addScriptInWorld(kScript, kWorld);
}

void GtkWebView::focusPageEdge(WebKitWebView* view, bool first) {
    const char* call = first ? "window.quorFocusEdge && window.quorFocusEdge(true);"
                             : "window.quorFocusEdge && window.quorFocusEdge(false);";
    webkit_web_view_evaluate_javascript(view, call, -1, kWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quor::gtk
