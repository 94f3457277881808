/*
 * Puts a scripted D-Bus service on a message bus, run by a thread of its own. The constructor
 * starts that thread and waits for it to connect, register the objects and take the bus name;
 * incoming calls then go to the caller's method function until the destructor quits the loop and
 * joins the thread. The main loop and its context are shared by both threads.
 */
#include "backend/bus_service.h"

#include <chrono>

namespace quor::backend {

BusService::BusService(const std::string& busAddress, std::string name, std::string introspection,
                       std::vector<Object> objects, Method method)
    : name_(std::move(name)),
      introspection_(std::move(introspection)),
      objects_(std::move(objects)),
      method_(std::move(method)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // The address is captured by copy, since the thread can still be using it after the
    // constructor has given up waiting.
    thread_ = std::thread([this, busAddress] { serve(busAddress); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A failed start is not reported early: ready_ stays false and the full ten seconds pass.
    while (!ready_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

BusService::~BusService() {
    g_main_loop_quit(loop_);
    // The join comes before the unrefs because serve() uses the loop and context to its end.
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void BusService::emitSignal(const std::string& path, const std::string& interface, const std::string& signal,
                            GVariant* parameters) {
    if (bus_)
        g_dbus_connection_emit_signal(bus_, nullptr, path.c_str(), interface.c_str(), signal.c_str(), parameters,
                                      nullptr);
    else if (parameters)
        g_variant_unref(g_variant_ref_sink(parameters));
}

void BusService::serve(const std::string& busAddress) {
    // Objects registered below get their calls in this context, so method_ runs on this thread,
    // not the caller's.
    g_main_context_push_thread_default(context_);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus_ = g_dbus_connection_new_for_address_sync(busAddress.c_str(), flags, nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_.c_str(), nullptr);
    if (bus_ && node) {
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
                GVariant* reply = static_cast<BusService*>(self)->method_(method, parameters);
                g_dbus_method_invocation_return_value(invocation, reply);
            },
            nullptr, nullptr, {}};
        bool registered = true;
        for (const auto& object : objects_) {
            GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, object.interface.c_str());
            registered = registered && info &&
                         g_dbus_connection_register_object(bus_, object.path.c_str(), info, &vtable, this, nullptr,
                                                           nullptr) != 0;
        }
        // The name is requested after the objects are registered, so a client that sees it finds
        // them in place. If another connection holds it, the answer is 3 and ready_ stays false.
        GVariant* owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owned) {
            guint32 answer = 0;
            g_variant_get(owned, "(u)", &answer);
            ready_ = registered && answer == 1;  // the primary owner
            g_variant_unref(owned);
        }
    }
    if (node) g_dbus_node_info_unref(node);
    // Reached after a failed setup too; the thread stays here until the destructor quits the loop.
    g_main_loop_run(loop_);
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(context_);
}

}  // namespace quor::backend
