#include "backend/session_manager.h"

#include <chrono>
#include <cstring>

namespace quor::backend {
namespace {

constexpr const char* kClientPath = "/org/gnome/SessionManager/Client1";

constexpr const char* kInterfaces = R"(<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="UnregisterClient"><arg type="o" direction="in"/></method>
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
    <method name="Uninhibit"><arg type="u" direction="in"/></method>
    <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  </interface>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse"><arg type="b" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="QueryEndSession"><arg type="u"/></signal>
    <signal name="EndSession"><arg type="u"/></signal>
    <signal name="CancelEndSession"/>
    <signal name="Stop"/>
  </interface>
</node>)";

}  // namespace

FakeSessionManager::FakeSessionManager(const std::string& busAddress) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, busAddress] { serve(busAddress); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

FakeSessionManager::~FakeSessionManager() {
    g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void FakeSessionManager::queryEndSession() {
    if (bus_)
        g_dbus_connection_emit_signal(bus_, nullptr, kClientPath, "org.gnome.SessionManager.ClientPrivate",
                                      "QueryEndSession", g_variant_new("(u)", 1u), nullptr);
}

void FakeSessionManager::serve(std::string busAddress) {
    g_main_context_push_thread_default(context_);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus_ = g_dbus_connection_new_for_address_sync(busAddress.c_str(), flags, nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    if (bus_ && node) {
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
                static_cast<FakeSessionManager*>(self)->handle(method, parameters, invocation);
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus_, "/org/gnome/SessionManager", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_connection_register_object(bus_, kClientPath, node->interfaces[1], &vtable, this, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.gnome.SessionManager", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owned) {
            ready_ = true;
            g_variant_unref(owned);
        }
    }
    if (node) g_dbus_node_info_unref(node);
    g_main_loop_run(loop_);
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(context_);
}

void FakeSessionManager::handle(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (std::strcmp(method, "RegisterClient") == 0) {
        ++registrations_;
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
    }
    if (std::strcmp(method, "Inhibit") == 0) {
        guint32 xid = 0, inhibitFlags = 0;
        const char *app = nullptr, *reason = nullptr;
        g_variant_get(parameters, "(&su&su)", &app, &xid, &reason, &inhibitFlags);
        inhibitedFlags_ |= inhibitFlags;
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }
    if (std::strcmp(method, "Uninhibit") == 0) inhibitedFlags_ = 0;
    if (std::strcmp(method, "IsInhibited") == 0)
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", inhibitedFlags_ != 0));
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace quor::backend
