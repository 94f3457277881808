#include "platform/gtk/gtk_main_window.h"

#include <cmath>
#include <cstdio>

#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/heap_trim.h"

namespace quor::gtk {
namespace {

constexpr double kLightsX = 20;
constexpr double kLightsCentreY = 36;

}  // namespace

GtkMainWindow::GtkMainWindow(GtkApplication* app, UserDefaults& defaults,
                             const WindowOptions& options)
    : defaults_(defaults) {
    window_ = GTK_WINDOW(gtk_application_window_new(app));
    g_object_ref(window_);
    trimHeapAfterPainting(window_);
    gtk_window_set_default_size(window_, static_cast<int>(options.width),
                                static_cast<int>(options.height));
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), TRUE);

    overlay_ = gtk_overlay_new();
    gtk_window_set_child(window_, overlay_);

    // The window buttons of the custom mode, laid over the page's 72-point band: the first
    // button's left edge at 20 points, their centre 36 points below the top.
    controls_ = gtk_window_controls_new(GTK_PACK_START);
    followDesktopButtonLayout();
    gtk_widget_set_halign(controls_, GTK_ALIGN_START);
    gtk_widget_set_valign(controls_, GTK_ALIGN_START);
    gtk_widget_set_margin_start(controls_, static_cast<int>(kLightsX));
    gtk_widget_add_css_class(controls_, "quor-lights");
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), controls_);
    gtk_widget_set_visible(controls_, FALSE);
    // Measured when the window is realized, ahead of its first layout: measured now, the
    // buttons' styles would be worked out on the way to the page's load.
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget*, GtkMainWindow* self) { self->centreLightsOnBand(); }),
                     this);

    // Without a compositor GTK draws a solid frame (a border and padding) round a window with
    // client-side decorations, and keeps it in full screen; a full-screen window has no frame,
    // and the page reaches the screen's edges.
    GtkCssProvider* frame = gtk_css_provider_new();
    constexpr const char* kNoFrameInFullScreen =
        "window.solid-csd.fullscreen { padding: 0; border-width: 0; box-shadow: none; }";
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_css_provider_load_from_string(frame, kNoFrameInFullScreen);
#else
    gtk_css_provider_load_from_data(frame, kNoFrameInFullScreen, -1);
#endif
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(frame),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(frame);

    headerBar_ = gtk_header_bar_new();
    g_object_ref_sink(headerBar_);
    nameWindowParts();

    g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, GtkMainWindow* self) -> gboolean {
                         if (self->onCloseRequest) return self->onCloseRequest();
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "notify::fullscreened", G_CALLBACK(+[](GObject*, GParamSpec*, GtkMainWindow* self) {
                         bool now = self->isFullScreen();
                         if (now == self->wasFullScreen_) return;
                         self->wasFullScreen_ = now;
                         self->showChromeFor(now);
                         if (!self->delegate_) return;
                         if (now) self->delegate_->windowWillEnterFullScreen();
                         else self->delegate_->windowDidExitFullScreen();
                     }),
                     this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(+[](GObject*, GParamSpec*, GtkMainWindow* self) {
                         bool active = gtk_window_is_active(self->window_);
                         if (active == self->wasActive_) return;
                         self->wasActive_ = active;
                         if (!self->delegate_) return;
                         if (active) self->delegate_->windowDidBecomeKey();
                         else self->delegate_->windowDidResignKey();
                     }),
                     this);
    auto resized = +[](GObject*, GParamSpec*, GtkMainWindow* self) {
        self->saveFrameSoon();
        if (self->delegate_) self->delegate_->windowDidResize();
    };
    g_signal_connect(window_, "notify::default-width", G_CALLBACK(resized), this);
    g_signal_connect(window_, "notify::default-height", G_CALLBACK(resized), this);
    g_signal_connect(window_, "notify::maximized", G_CALLBACK(resized), this);
}

GtkMainWindow::~GtkMainWindow() {
    if (firstPresent_) g_source_remove(firstPresent_);
    if (focusCheck_) g_source_remove(focusCheck_);
    if (windowTabEnd_) g_source_remove(windowTabEnd_);
    if (tabMove_) g_source_remove(tabMove_);
    if (saveTimer_) {
        g_source_remove(saveTimer_);
        saveFrame();
    }
    g_signal_handlers_disconnect_by_data(window_, this);
    closing_ = true;
    g_object_unref(headerBar_);
    gtk_window_destroy(window_);
    g_object_unref(window_);
}

void GtkMainWindow::setTitle(const std::string& title) { gtk_window_set_title(window_, title.c_str()); }

std::string GtkMainWindow::title() const {
    const char* t = gtk_window_get_title(window_);
    return t ? t : "";
}

void GtkMainWindow::setMinSize(double width, double height) {
    gtk_widget_set_size_request(overlay_, static_cast<int>(width), static_cast<int>(height));
}

void GtkMainWindow::setCustomTitleBar(bool custom) {
    if (custom) {
        // An empty title bar widget: the window keeps its frame, shadow and resize edges but
        // shows no header; the page's band takes its place.
        GtkWidget* none = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_visible(none, FALSE);
        gtk_window_set_titlebar(window_, none);
    } else {
        gtk_window_set_titlebar(window_, headerBar_);
    }
    customTitleBar_ = custom;
    showChromeFor(isFullScreen());
    if (gtk_widget_get_realized(GTK_WIDGET(window_))) centreLightsOnBand();
}

void GtkMainWindow::centreLightsOnBand() {
    // Buttons are typically 24 points high; centre them on the band's middle line.
    int natural = 0;
    gtk_widget_measure(controls_, GTK_ORIENTATION_VERTICAL, -1, nullptr, &natural, nullptr, nullptr);
    if (natural <= 0) natural = 24;
    gtk_widget_set_margin_top(controls_, static_cast<int>(std::lround(kLightsCentreY - natural / 2.0)));
}

void GtkMainWindow::setContent(WebView& webView) {
    content_ = &webView;
    auto* view = dynamic_cast<GtkWebView*>(&webView);
    if (!view) return;
    gtk_widget_set_hexpand(view->widget(), TRUE);
    gtk_widget_set_vexpand(view->widget(), TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(overlay_), view->widget());
    installDragGesture(view->widget());
    returnFocusFromMenus(view->widget());
    passTabFocus();
}

bool GtkMainWindow::restoreFrame(const std::string& name) {
    auto stored = defaults_.get(name);
    if (!stored) return false;
    auto* text = std::get_if<std::string>(&*stored);
    int width = 0, height = 0, maximized = 0;
    if (!text || std::sscanf(text->c_str(), "%d %d %d", &width, &height, &maximized) != 3 ||
        width < 100 || height < 100)
        return false;
    gtk_window_set_default_size(window_, width, height);
    if (maximized) gtk_window_maximize(window_);
    return true;
}

void GtkMainWindow::center() {
    // GTK 4 cannot place a toplevel; the window manager centres or places new windows itself.
}

void GtkMainWindow::setFrameAutosaveName(const std::string& name) {
    autosaveName_ = name;
    saveFrame();
}

void GtkMainWindow::saveFrameSoon() {
    if (saveTimer_) g_source_remove(saveTimer_);
    saveTimer_ = g_timeout_add(500, [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkMainWindow*>(data);
        self->saveTimer_ = 0;
        self->saveFrame();
        return G_SOURCE_REMOVE;
    }, this);
}

void GtkMainWindow::saveFrame() {
    if (autosaveName_.empty() || isFullScreen()) return;
    const bool maximized = gtk_window_is_maximized(window_);
    int width = 0, height = 0;
    gtk_window_get_default_size(window_, &width, &height);
    if (width <= 0 || height <= 0) return;
    std::string value = std::to_string(width) + " " + std::to_string(height) + " " + (maximized ? "1" : "0");
    auto previous = defaults_.get(autosaveName_);
    if (previous && std::get_if<std::string>(&*previous) && *std::get_if<std::string>(&*previous) == value)
        return;
    defaults_.set(autosaveName_, value);
}

// Realizing the window (its surface, and its renderer with the shaders it compiles) takes a
// good part of the start-up. Shown from the main loop's next turn, ahead of any other event,
// the window is built while the page's load, asked for right after the window is shown,
// already has the web and network processes starting.
void GtkMainWindow::showAndMakeKey() { present(); }

void GtkMainWindow::present() {
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) return gtk_window_present(window_);
    if (firstPresent_) return;
    firstPresent_ = g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkMainWindow*>(data);
        self->firstPresent_ = 0;
        gtk_window_present(self->window_);
        return G_SOURCE_REMOVE;
    }, this, nullptr);
}

// A full-screen window is the page's, as a native one is: the menu bar and the band's window
// buttons leave it, and come back as they were when it leaves full screen. The header bar of the
// standard mode GTK hides by itself. The menu stays reachable from the keyboard: F10 opens it
// as a pop-up menu while the bar is hidden (GtkMenuBar).
void GtkMainWindow::showChromeFor(bool fullScreen) {
    gtk_widget_set_visible(controls_, customTitleBar_ && !fullScreen);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), !fullScreen);
    if (!fullScreen) nameMenuBar();
}

bool GtkMainWindow::isFullScreen() const { return gtk_window_is_fullscreen(window_); }

// Minimising leaves a GTK window visible (only its surface changes state), as the seam wants.
bool GtkMainWindow::isVisible() const { return firstPresent_ || gtk_widget_get_visible(GTK_WIDGET(window_)); }

void GtkMainWindow::toggleFullScreen() {
    if (isFullScreen()) gtk_window_unfullscreen(window_);
    else gtk_window_fullscreen(window_);
}

void GtkMainWindow::toggleMaximized() {
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
}

}  // namespace quor::gtk
