#include "launcher/hand_off.h"

#include <gio/gio.h>

namespace quor::launcher {
namespace {

// GApplication's bus name and object path for the application id "app.plotloom.Quor".
constexpr const char* kBusName = "app.plotloom.Quor";
constexpr const char* kObjectPath = "/app/plotloom/Quor";
constexpr const char* kInterface = "org.gtk.Application";

// What a remote GApplication sends along: the launch's folder, and the token that lets the
// window manager raise the running window for this launch.
GVariant* platformData() {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    gchar* cwd = g_get_current_dir();
    g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring(cwd));
    g_free(cwd);
    if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN"); token && *token)
        g_variant_builder_add(&builder, "{sv}", "activation-token", g_variant_new_string(token));
    if (const char* id = g_getenv("DESKTOP_STARTUP_ID"); id && *id)
        g_variant_builder_add(&builder, "{sv}", "desktop-startup-id", g_variant_new_string(id));
    return g_variant_builder_end(&builder);
}

}  // namespace

HandOff handOffToRunningInstance(const std::vector<std::string>& files) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return HandOff::NoInstance;

    GVariant* parameters = nullptr;
    const char* method = "Activate";
    if (files.empty()) {
        parameters = g_variant_new("(@a{sv})", platformData());
    } else {
        method = "Open";
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
        for (const std::string& file : files) {
            // Resolved here, against this launch's folder, as GApplication does.
            GFile* resolved = g_file_new_for_commandline_arg(file.c_str());
            gchar* uri = g_file_get_uri(resolved);
            g_variant_builder_add(&uris, "s", uri);
            g_free(uri);
            g_object_unref(resolved);
        }
        parameters = g_variant_new("(as&s@a{sv})", &uris, "", platformData());
    }
    // One round trip: with no owner of the name the bus answers at once, and nothing is
    // started on the bus's behalf.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kInterface, method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
    const bool delivered = reply != nullptr;
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    g_object_unref(bus);
    return delivered ? HandOff::Done : HandOff::NoInstance;
}

}  // namespace quor::launcher
