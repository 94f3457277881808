// The desktop's appearance: its dark preference, which the icon and the window's own chrome
// follow, and the application icon.
#include "platform/gtk/desktop_entry_icon.h"
#include "platform/gtk/first_frame.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_main_window.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

namespace quor::gtk {

// The desktop's dark preference comes from the settings portal where one answers (Flatpak,
// GNOME, KDE and others all serve org.freedesktop.appearance there), else from GNOME's own
// setting, else from GTK's own flag as the user set it (settings.ini), read before the host
// first set it to follow the other two.
bool GtkDesktop::isDarkAppearance() const {
    if (portalDark_) return *portalDark_;
    if (interfaceSettings_) {
        char* scheme = g_settings_get_string(interfaceSettings_, "color-scheme");
        bool dark = scheme && g_str_equal(scheme, "prefer-dark");
        g_free(scheme);
        if (dark) return true;
    }
    return gtkPrefersDark_ ? *gtkPrefersDark_ : gtkSettingsPreferDark();
}

bool GtkDesktop::gtkSettingsPreferDark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
#if GTK_CHECK_VERSION(4, 20, 0)
    GtkInterfaceColorScheme scheme = GTK_INTERFACE_COLOR_SCHEME_DEFAULT;
    g_object_get(settings, "gtk-interface-color-scheme", &scheme, nullptr);
    if (scheme == GTK_INTERFACE_COLOR_SCHEME_DARK) return true;
#endif
    gboolean preferDark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    return preferDark;
}

// The window's own chrome (menu bar, header bar, window buttons) and the host's dialogs follow
// the desktop's dark preference: GTK's built-in theme has a dark variant, chosen through
// GtkSettings for the whole process. WebKit reads the same setting for the page's
// prefers-color-scheme, as a web view on the other platform follows the system's appearance.
void GtkDesktop::applyDarkStyle() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    if (!gtkPrefersDark_) gtkPrefersDark_ = gtkSettingsPreferDark();
    const bool dark = isDarkAppearance();
    // GTK loads its whole theme again whenever the setting is set, even to the value it has
    // (15 ms on the main thread, at the start just as the page's web process starts): only a
    // change is set.
    if (gtkSettingsPreferDark() == dark) return;
#if GTK_CHECK_VERSION(4, 20, 0)
    // The flag is deprecated from GTK 4.20 on; the colour scheme setting takes its place.
    g_object_set(settings, "gtk-interface-color-scheme",
                 dark ? GTK_INTERFACE_COLOR_SCHEME_DARK : GTK_INTERFACE_COLOR_SCHEME_LIGHT, nullptr);
#else
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
#endif
}

void GtkDesktop::appearanceMayHaveChanged() {
    applyDarkStyle();
    if (appearanceChanged_) appearanceChanged_();
}

namespace {
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
}  // namespace

// color-scheme: 1 prefers dark, 2 prefers light, 0 states no preference (light). The value may
// come wrapped in variants, depending on the call that read it.
void GtkDesktop::takePortalColorScheme(GVariant* value) {
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        const bool dark = g_variant_get_uint32(inner) == 1;
        const bool changed = !portalDark_ || *portalDark_ != dark;
        portalDark_ = dark;
        if (changed) appearanceMayHaveChanged();
    }
    g_variant_unref(inner);
}

void GtkDesktop::watchAppearancePortal() {
    GDBusConnection* bus = app_ ? g_application_get_dbus_connection(G_APPLICATION(app_)) : nullptr;
    if (!bus || portalBus_) return;
    portalBus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    portalSubscription_ = g_dbus_connection_signal_subscribe(
        bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
            const char *space = nullptr, *key = nullptr;
            GVariant* value = nullptr;
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
            g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
            if (g_str_equal(space, "org.freedesktop.appearance") && g_str_equal(key, "color-scheme"))
                static_cast<GtkDesktop*>(data)->takePortalColorScheme(value);
            g_variant_unref(value);
        },
        this, nullptr);
    // Asked without waiting: the window does not wait for the portal, and the answer re-runs
    // the icon choice when it differs from the fallback's.
    g_dbus_connection_call(
        bus, kPortalName, kPortalPath, kPortalSettings, "ReadOne",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!reply) return;  // no portal, or one without the setting: the fallbacks decide
            GVariant* value = g_variant_get_child_value(reply, 0);
            static_cast<GtkDesktop*>(data)->takePortalColorScheme(value);
            g_variant_unref(value);
            g_variant_unref(reply);
        },
        this);
}

void GtkDesktop::observeAppearance(std::function<void()> changed) {
    appearanceChanged_ = std::move(changed);
    watchAppearancePortal();
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (schema && g_settings_schema_has_key(schema, "color-scheme")) {
        interfaceSettings_ = g_settings_new("org.gnome.desktop.interface");
        g_signal_connect(interfaceSettings_, "changed::color-scheme",
                         G_CALLBACK(+[](GSettings*, const char*, GtkDesktop* self) {
                             self->appearanceMayHaveChanged();
                         }),
                         this);
    }
    if (schema) g_settings_schema_unref(schema);
    // GTK's own flag is no longer watched: from here on the host sets it.
    applyDarkStyle();
}

namespace {

// A window's own icon reaches an X11 window manager always, a Wayland compositor only through
// the toplevel-icon protocol, which GNOME's does not offer. Where it would reach nobody it is not
// set: GTK loads a window's icon in every size the theme has when the window is realized, which
// would hold up the first frame for icons nobody is shown.
bool windowIconReachesDesktop() {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_WAYLAND_DISPLAY(display))
        return gdk_wayland_display_query_registry(display, "xdg_toplevel_icon_manager_v1");
#endif
    return true;
}

}  // namespace

// The window's icon, which X11 window managers and window switchers show (and Wayland
// compositors that take one), and the desktop entry's, which GNOME Shell shows (its dash,
// overview and Alt+Tab) on X11 and Wayland alike.
void GtkDesktop::setApplicationIcon(const std::string& variant) {
    const std::string name = variant == "black" ? std::string(kApplicationId) + "-black" : kApplicationId;
    if (windowIconReachesDesktop()) {
        windowIcon_ = name;
        auto apply = [this] {
            findOwnIcons();
            gtk_window_set_default_icon_name(windowIcon_.c_str());
            if (window_) gtk_window_set_icon_name(window_->gtkWindow(), windowIcon_.c_str());
        };
        // GTK loads the icon in every size the theme has (some 15 ms) when the window is
        // realized: that waits until the window has shown its first frame.
        if (window_) afterFirstFrame(window_->gtkWindow(), apply);
        else apply();
    }
    showIconInDesktopEntrySoon(kApplicationId, name);
}

}  // namespace quor::gtk
