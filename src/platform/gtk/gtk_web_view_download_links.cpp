// Links marked as downloads that lead off the app's own origin. WebKit drops the download
// attribute of such a link before any navigation is decided ("ignored because its href URL has
// a different security origin"), and WebKitGTK's navigation action has no way to say "download"
// anyway, so the host would only ever see a plain link to an https page. A script in a world of
// its own, which the page can neither see nor call, notices the click and hands the link to the
// navigation policy as a download.
#include <cstring>
#include <string>

#include "platform/gtk/gtk_web_view.h"

namespace quor::gtk {
namespace {

constexpr const char* kWorld = "quor-download-links";
constexpr const char* kHandler = "downloadLink";
constexpr const char* kNameKey = "quor-download-name";

// Runs after the page's own click handlers (bubbling, on the window), so a page that handles
// the click itself, or prevents it, keeps it.
constexpr const char* kScript = R"JS(
addEventListener('click', (event) => {
  if (event.defaultPrevented || event.button !== 0) return;
  const link = event.target instanceof Element ? event.target.closest('a[download][href]') : null;
  if (!link) return;
  let url;
  try { url = new URL(link.href, document.baseURI); } catch (e) { return; }
  if (url.origin === location.origin || (url.protocol !== 'https:' && url.protocol !== 'http:')) return;
  event.preventDefault();
  window.webkit.messageHandlers.downloadLink.postMessage({ url: url.href, name: link.getAttribute('download') || '' });
});
)JS";

std::string textProperty(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object)) return {};
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw ? raw : "";
        g_free(raw);
    }
    g_object_unref(value);
    return text;
}

// A file name, not a path: what follows the last separator.
std::string fileNameOnly(std::string name) {
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    return name == "." || name == ".." ? std::string() : name;
}

}  // namespace

void GtkWebView::watchDownloadLinks() {
    webkit_user_content_manager_register_script_message_handler(contentManager_.get(), kHandler, kWorld);
    g_signal_connect(contentManager_.get(), (std::string("script-message-received::") + kHandler).c_str(),
                     G_CALLBACK(onDownloadLink), this);
    addDownloadLinkScript();
}

void GtkWebView::addDownloadLinkScript() {
    addScriptInWorld(kScript, kWorld);
}

void GtkWebView::onDownloadLink(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    if (!self->delegate_ || !self->messageComesFromApp()) return;
    NavigationAction action;
    action.url = textProperty(value, "url");
    action.shouldDownload = true;
    if (action.url.empty()) return;
    // Cancel: the policy has handed the link to the desktop, as it does any web link.
    if (self->delegate_->decidePolicyForNavigation(action) != NavigationPolicy::Download) return;
    WebKitDownload* download = webkit_web_view_download_uri(self->view_, action.url.c_str());
    if (!download) return;
    // The name the link suggests, for the save panel (the response's own name otherwise).
    if (const std::string name = fileNameOnly(textProperty(value, "name")); !name.empty())
        g_object_set_data_full(G_OBJECT(download), kNameKey, g_strdup(name.c_str()), g_free);
    g_object_unref(download);
}

const char* GtkWebView::downloadLinkName(WebKitDownload* download) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(download), kNameKey));
}

}  // namespace quor::gtk
