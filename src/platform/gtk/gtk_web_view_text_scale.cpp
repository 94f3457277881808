// The desktop's large-text setting applied to the page.
//
// GNOME's text scaling factor reaches GTK as gtk-xft-dpi (96 dpi × the factor, in 1/1024ths), and
// GTK scales the text of every application by it. WebKitGTK passes the setting to its web
// process only to convert font sizes given in points; the page's text, sized in CSS pixels,
// stays as it was. The view's text zoom does what GTK does to other applications: the text
// grows by the factor and the page's layout in CSS pixels stays, so the title band and its drag
// regions keep their places. Reduced motion needs nothing here: WebKitGTK itself turns
// gtk-enable-animations off into prefers-reduced-motion: reduce.
#include "platform/gtk/gtk_web_view.h"

namespace quor::gtk {
namespace {

constexpr double kUnscaledXftDpi = 96.0 * 1024.0;

double textScale(GtkSettings* settings) {
    int dpi = 0;
    g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
    // -1: the desktop says nothing, which is the factor 1.
    if (dpi <= 0) return 1.0;
    return dpi / kUnscaledXftDpi;
}

void applyTextScale(GtkSettings* settings, GParamSpec*, WebKitWebView* view) {
    webkit_web_view_set_zoom_level(view, textScale(settings));
}

}  // namespace

void GtkWebView::followDesktopTextScale() {
    webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(view_), TRUE);
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    applyTextScale(settings, nullptr, view_);
    g_signal_connect_object(settings, "notify::gtk-xft-dpi", G_CALLBACK(applyTextScale), view_, GConnectFlags(0));
}

}  // namespace quor::gtk
