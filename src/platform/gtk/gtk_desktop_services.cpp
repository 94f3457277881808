// Notifications, links, the file manager and the media files.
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

std::unique_ptr<MediaFileService> GtkDesktop::serveMediaFiles(MediaFileHandler handler) {
    return gtk::serveMediaFiles(std::move(handler));
}

}  // namespace quor::gtk
