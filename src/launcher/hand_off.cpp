#include "launcher/hand_off.h"

#include <gio/gio.h>
#include <unistd.h>

#include "launcher/data_folder_lock.h"
#include "launcher/instance_socket.h"

namespace quor::launcher {
namespace {

// GApplication's bus name and object path for the application id "app.plotloom.Quor".
constexpr const char* kBusName = "app.plotloom.Quor";
constexpr const char* kObjectPath = "/app/plotloom/Quor";
constexpr const char* kInterface = "org.gtk.Application";
// A running host answers at once; one that takes longer is busy or stuck, and the host this
// launch starts instead waits for the folder and keeps offering it the files.
constexpr int kSocketAnswerMs = 5000;

// Open (with files) or Activate (without) of org.gtk.Application, as a remote GApplication
// calls it.
bool handOffOverBus(GVariant* request) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* uris = g_variant_get_child_value(request, 0);
    GVariant* platform = g_variant_get_child_value(request, 1);
    const bool activate = g_variant_n_children(uris) == 0;
    GVariant* parameters = activate ? g_variant_new("(@a{sv})", platform)
                                    : g_variant_new("(@ass@a{sv})", uris, "", platform);
    g_variant_unref(uris);
    g_variant_unref(platform);
    // One round trip: with no owner of the name the bus answers at once, and nothing is
    // started on the bus's behalf.
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kInterface, activate ? "Activate" : "Open",
                                    parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
    const bool delivered = reply != nullptr;
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    g_object_unref(bus);
    return delivered;
}

// The socket in the data folder: reaches a host that has no bus, or another bus than this
// launch's.
bool handOffOverSocket(GVariant* request) {
    const int folder = instance::openDataFolder(false);
    if (folder < 0) return false;
    const bool delivered = instance::deliver(folder, request, kSocketAnswerMs) == instance::Delivery::Handled;
    ::close(folder);
    return delivered;
}

// Whether a host may hold the data folder. The host that runs holds its lock from before its
// window opens until its last write is done; when nobody holds it, nothing runs to take the
// files, and asking the bus would only cost this start a connection and a round trip. Not
// sure is "may": the hand-off is then tried as usual. (A host that starts at the same moment
// as this one, or takes the lock just after this look, still ends with one window: whichever
// host gets the folder second hands its files to the first.)
bool folderMayBeHeld() {
    return !dataFolderIsFree(instance::dataFolder().c_str());
}

}  // namespace

HandOff handOffToRunningInstance(const std::vector<std::string>& files) {
    if (!folderMayBeHeld()) return HandOff::NoInstance;
    std::vector<const char*> names;
    for (const std::string& file : files) names.push_back(file.c_str());
    GVariant* request = g_variant_ref_sink(instance::makeRequest(names.data(), static_cast<int>(names.size())));
    const bool delivered = handOffOverBus(request) || handOffOverSocket(request);
    g_variant_unref(request);
    return delivered ? HandOff::Done : HandOff::NoInstance;
}

}  // namespace quor::launcher
