/*
 * Plays the session manager's side of the D-Bus conversation from one handler. Calls from clients
 * arrive in the lambda given to the bus service, which updates the registration count and the
 * inhibition flags that a test reads back through the getters. Signals go the other way, from the
 * test to the client object.
 */
#include "backend/session_manager.h"

namespace quor::backend {
namespace {

constexpr const char* kClientPath = "/org/gnome/SessionManager/Client1";
constexpr const char* kClientInterface = "org.gnome.SessionManager.ClientPrivate";

// The handler's reply tuples must match the out arguments declared here, as "(o)" does for
// RegisterClient.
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
    service_ = std::make_unique<BusService>(
        busAddress, "org.gnome.SessionManager", kInterfaces,
        std::vector<BusService::Object>{{"/org/gnome/SessionManager", "org.gnome.SessionManager"},
                                        {kClientPath, kClientInterface}},
        [this](const std::string& method, GVariant* parameters) -> GVariant* {
            if (method == "RegisterClient") {
                ++registrations_;
                return g_variant_new("(o)", kClientPath);
            }
            if (method == "Inhibit") {
                guint32 xid = 0, flags = 0;
                const char *app = nullptr, *reason = nullptr;
                // The & borrows both strings from parameters: they need no freeing and must not be
                // kept after the call.
                g_variant_get(parameters, "(&su&su)", &app, &xid, &reason, &flags);
                // Flags are merged, not kept per cookie, as every caller gets the same cookie: 4
                // then 8 leaves 12, and one Uninhibit makes it 0.
                inhibitedFlags_ |= flags;
                return g_variant_new("(u)", 1u);
            }
            if (method == "Uninhibit") inhibitedFlags_ = 0;
            if (method == "IsInhibited") return g_variant_new("(b)", inhibitedFlags_ != 0);
            // Uninhibit, UnregisterClient and EndSessionResponse declare no out arguments, so they
            // have no value to return.
            return nullptr;
        });
}

// Every registration is given the same client path, so one signal from that object serves them
// all.
void FakeSessionManager::queryEndSession() {
    service_->emitSignal(kClientPath, kClientInterface, "QueryEndSession", g_variant_new("(u)", 1u));
}

}  // namespace quor::backend
