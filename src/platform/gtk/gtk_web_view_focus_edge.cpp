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

// The page's controls in the order Tab visits them, as the engine orders them itself. Each scope
// (the document, a shadow root, a slot, a frame of the page's own) is ordered on its own:
// controls with a positive tabindex first, in its order, then the others in the order they are
// shown (a shadow host's children where its slots place them). A shadow host, a slot or a frame
// stands in its scope for the controls inside it. A radio group is one stop: its checked
// button, or the one at the end the focus comes from. Each control is shown, enabled and not
// inert. A frame from another origin is focused as a whole: the engine goes on inside it.
constexpr const char* kScript = R"JS(
const selector = 'a[href], area[href], button, input, select, textarea, iframe, summary, audio[controls], ' +
  'video[controls], [tabindex], [contenteditable]:not([contenteditable="false"])';
const composedParent = (e) => e.assignedSlot || e.parentElement || e.getRootNode().host || null;
const inert = (e) => { for (let at = e; at; at = composedParent(at)) if (at.inert) return true; return false; };
const takesTab = (e) => e.matches(selector) && e.tabIndex >= 0 && e.type !== 'hidden' && !e.matches(':disabled') &&
  e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden' && !inert(e);
const ownDocument = (frame) => { try { return frame.contentDocument; } catch (e) { return null; } };
const scopeOrder = (roots) => {
  const stops = [];
  const visit = (e) => {
    const own = takesTab(e) ? [e] : [];
    const frame = e.localName === 'iframe' && own.length ? ownDocument(e) : null;
    let inside = null;
    if (frame && frame.documentElement) inside = scopeOrder([frame.documentElement]);
    else if (e.shadowRoot) inside = own.concat(scopeOrder([...e.shadowRoot.children]));
    else if (e.localName === 'slot' && e.getRootNode() instanceof ShadowRoot) {
      const assigned = e.assignedElements();
      inside = scopeOrder(assigned.length ? assigned : [...e.children]);
    }
    const tabIndex = e.hasAttribute('tabindex') ? e.tabIndex : 0;
    if (inside) {
      if (inside.length) stops.push({ tabIndex, controls: inside });
      return;
    }
    if (own.length) stops.push({ tabIndex, controls: own });
    for (const child of e.children) visit(child);
  };
  roots.forEach(visit);
  const positive = stops.filter((s) => s.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex);
  return positive.concat(stops.filter((s) => s.tabIndex <= 0)).flatMap((s) => s.controls);
};
const controls = scopeOrder([document.documentElement]);
const groupOf = (e) => e.localName === 'input' && e.type === 'radio' && e.name ?
  (e.form || e.getRootNode()) : null;
const isStop = (e) => {
  const group = groupOf(e);
  if (!group) return true;
  const members = controls.filter((other) => groupOf(other) === group && other.name === e.name);
  const checked = members.find((other) => other.checked);
  return e === (checked || (FIRST ? members[0] : members[members.length - 1]));
};
const stops = controls.filter(isStop);
const target = FIRST ? stops[0] : stops[stops.length - 1];
if (target) target.focus();
)JS";

}  // namespace

void GtkWebView::focusPageEdge(WebKitWebView* view, bool first) {
    // A block of its own, so the world keeps no names from one call to the next.
    const std::string call = std::string("{ const FIRST = ") + (first ? "true" : "false") + ";" + kScript + "}";
    webkit_web_view_evaluate_javascript(view, call.c_str(), -1, kWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quor::gtk
