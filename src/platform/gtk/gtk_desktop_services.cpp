// Notifications, links, the file manager, the appearance and the application icon.
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_media_file_service.h"
#include "platform/gtk/gtk_main_window.h"

namespace quor::gtk {
namespace fs = std::filesystem;

void GtkDesktop::sendNotification(const Notification& notification) {
    // GNotification needs no permission step; the same identifier replaces the earlier one.
    GNotification* n = g_notification_new(notification.title.c_str());
    g_notification_set_body(n, notification.body.c_str());
    g_application_send_notification(G_APPLICATION(app_), notification.identifier.c_str(), n);
    g_object_unref(n);
}

namespace {

// The environment the web processes need stays theirs: a browser or file manager the host
// starts gets the one the host was started with.
void launchDefaultFor(const char* uri) {
    GdkDisplay* display = gdk_display_get_default();
    GAppLaunchContext* context =
        display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : g_app_launch_context_new();
    restoreStartingEnvironment(context);
    g_app_info_launch_default_for_uri_async(uri, context, nullptr, nullptr, nullptr);
    g_object_unref(context);
}

}  // namespace

void GtkDesktop::openUrl(const std::string& url) { launchDefaultFor(url.c_str()); }

// The desktop's file manager shows the item selected (org.freedesktop.FileManager1); without
// one, the folder itself is opened.
void GtkDesktop::revealInFileManager(const fs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    const char* uris[] = {uri, nullptr};
    struct Fallback {
        std::string uri;
    };
    auto* fallback = new Fallback{uri};
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
    if (!bus) {
        launchDefaultFor(uri);
        delete fallback;
        g_free(uri);
        return;
    }
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Fallback> fb(static_cast<Fallback*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                return;
            }
            g_error_free(error);
            launchDefaultFor(fb->uri.c_str());
        },
        fallback);
    g_free(uri);
}

// ---- Appearance and icon ----------------------------------------------------------------------

// The desktop's dark preference comes from the settings portal where one answers (Flatpak,
// GNOME, KDE and others all serve org.freedesktop.appearance there), else from GNOME's own
// setting, else from GTK's prefer-dark flag.
bool GtkDesktop::isDarkAppearance() const {
    if (portalDark_) return *portalDark_;
    if (interfaceSettings_) {
        char* scheme = g_settings_get_string(interfaceSettings_, "color-scheme");
        bool dark = scheme && g_str_equal(scheme, "prefer-dark");
        g_free(scheme);
        if (dark) return true;
    }
    GtkSettings* settings = gtk_settings_get_default();
    gboolean preferDark = FALSE;
    if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    return preferDark;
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
        if (changed && appearanceChanged_) appearanceChanged_();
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
                             if (self->appearanceChanged_) self->appearanceChanged_();
                         }),
                         this);
    }
    if (schema) g_settings_schema_unref(schema);
    if (GtkSettings* settings = gtk_settings_get_default())
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                         G_CALLBACK(+[](GObject*, GParamSpec*, GtkDesktop* self) {
                             if (self->appearanceChanged_) self->appearanceChanged_();
                         }),
                         this);
}

void GtkDesktop::setApplicationIcon(const std::string& variant) {
    const char* name = variant == "black" ? "app.plotloom.Quor-black" : kApplicationId;
    gtk_window_set_default_icon_name(name);
    if (window_) gtk_window_set_icon_name(window_->gtkWindow(), name);
}

std::unique_ptr<MediaFileService> GtkDesktop::serveMediaFiles(MediaFileHandler handler) {
    return gtk::serveMediaFiles(std::move(handler));
}

}  // namespace quor::gtk
