/*
 * Answers AT-SPI calls for a small application object and places the web process's accessibility
 * root below it. The constructor starts a thread that asks the session bus for the accessibility
 * bus's address; run() connects there, exports the objects, registers them and serves a main loop
 * until the destructor quits it. attach() searches the bus for the root and stores it in pageName_
 * and pagePath_, from which onMethod() and onGetProperty() build their answers. pageLoaded()
 * starts a new search through the loop's context.
 */
#include "platform/gtk/page_accessibility_bridge.h"

#include <unistd.h>

#include <cstdio>
#include <clocale>
#include <cstring>
#include <fstream>

namespace quor::gtk {
namespace {

// Used for both ends: the path of our own root object and that of the registry's.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kCachePath = "/org/a11y/atspi/cache";
constexpr const char* kWebRoots = "/org/a11y/webkit/accessible";
constexpr const char* kName = "Quor page";
constexpr guint32 kRoleApplication = 75;  // ATSPI_ROLE_APPLICATION

// The parts of AT-SPI's interfaces an application's root answers; a screen reader asks no more
// of it.
constexpr const char* kInterfaces = R"xml(
<node>
  <interface name="org.a11y.atspi.Accessible">
    <property name="Name" type="s" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="Parent" type="(so)" access="read"/>
    <property name="ChildCount" type="i" access="read"/>
    <property name="Locale" type="s" access="read"/>
    <property name="AccessibleId" type="s" access="read"/>
    <method name="GetChildAtIndex"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
    <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
    <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
    <method name="GetRelationSet"><arg direction="out" type="a(ua(so))"/></method>
    <method name="GetRole"><arg direction="out" type="u"/></method>
    <method name="GetRoleName"><arg direction="out" type="s"/></method>
    <method name="GetLocalizedRoleName"><arg direction="out" type="s"/></method>
    <method name="GetState"><arg direction="out" type="au"/></method>
    <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
    <method name="GetApplication"><arg direction="out" type="(so)"/></method>
    <method name="GetInterfaces"><arg direction="out" type="as"/></method>
  </interface>
  <interface name="org.a11y.atspi.Application">
    <property name="ToolkitName" type="s" access="read"/>
    <property name="Version" type="s" access="read"/>
    <property name="AtspiVersion" type="s" access="read"/>
    <property name="Id" type="i" access="readwrite"/>
    <method name="GetLocale"><arg direction="in" type="u"/><arg direction="out" type="s"/></method>
  </interface>
  <interface name="org.a11y.atspi.Cache">
    <method name="GetItems"><arg direction="out" type="a((so)(so)(so)iiassusau)"/></method>
  </interface>
</node>)xml";

// AT-SPI's way to say "no object"; a D-Bus reply has no null, so the reference is still a complete
// (so) pair.
GVariant* nullReference() { return g_variant_new("(so)", "", "/org/a11y/atspi/null"); }

// Whether pid is a process this one started, or one of theirs (the web process's connection
// comes from the sandbox's bus proxy, a grandchild).
bool descendsFromUs(pid_t pid) {
    const pid_t self = ::getpid();
    // Climbs from parent to parent. With self 100, a proxy 120 started by 110, itself started by
    // 100, gives parent 110 in the first turn and 100 in the second: true. The starting pid is not
    // compared itself, so our own pid gives false. The climb ends at pid 1 or after 16 steps.
    for (int depth = 0; pid > 1 && depth < 16; ++depth) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        // pid (comm) state ppid ...: the name may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) return false;
        int parent = 0;
        char state = 0;
        // For "87 (a) b) S 412 ..." the text after the last parenthesis is " S 412 ...", which
        // gives state S and parent 412.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) return false;
        if (parent == self) return true;
        pid = parent;
    }
    return false;
}

// Only the registry and the accessibility bus itself are started on demand; the other peers
// are processes that either run or do not.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
               GVariant* parameters, const char* replyType, bool startIt = false) {
    // Blocks for up to five seconds and returns null on any failure, also when the reply's type is
    // not replyType. A floating parameters value is consumed; a reply belongs to the caller, who
    // unrefs it.
    return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                       replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                       startIt ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
                                       nullptr, nullptr);
}

}  // namespace

PageAccessibilityBridge::PageAccessibilityBridge() {
    const char* gtkA11y = g_getenv("GTK_A11Y");
    const char* noBridge = g_getenv("NO_AT_BRIDGE");
    // Leaving here keeps context_ null, which is how the destructor and pageLoaded() know that no
    // thread was started.
    if ((gtkA11y && std::strcmp(gtkA11y, "none") == 0) || (noBridge && std::strcmp(noBridge, "1") == 0)) return;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Its own thread: a slow or stuck accessibility bus never holds the window's main loop.
    thread_ = std::thread([this] {
        // GDBus delivers calls to exported objects in the context that is the thread's default
        // when they are registered, so this has to come before run().
        g_main_context_push_thread_default(context_);
        GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GVariant* address = session ? call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                           nullptr, "(s)", true)
                                    : nullptr;
        if (address) {
            const char* text = nullptr;
            // The text points into the reply, which is therefore released only after run() has
            // returned.
            g_variant_get(address, "(&s)", &text);
            run(text);
            g_variant_unref(address);
        }
        if (session) g_object_unref(session);
        g_main_context_pop_thread_default(context_);
    });
}

PageAccessibilityBridge::~PageAccessibilityBridge() {
    if (!context_) return;
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop_);
    // The thread uses the loop, the context and the connection until it ends, so they are released
    // only after the join.
    if (thread_.joinable()) thread_.join();
    if (bus_) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void PageAccessibilityBridge::pageLoaded() {
    if (!context_) return;
    g_main_context_invoke(context_, +[](gpointer data) -> gboolean {
        auto* self = static_cast<PageAccessibilityBridge*>(data);
        // A full new allowance for each load, even while a retry from an earlier one is pending;
        // that timer stays and draws on the same count.
        self->attempts_ = 20;
        self->attach();
        return G_SOURCE_REMOVE;
    }, this);
}

void PageAccessibilityBridge::run(std::string busAddress) {
    // A private connection, not GLib's shared one. The message bus flag makes it say Hello to the
    // bus, which gives it the unique name that registration, attach() and reference() rely on.
    bus_ = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    static const GDBusInterfaceVTable vtable{onMethod, onGetProperty, onSetProperty, {}};
    // The objects are exported before Embed makes them known, so that a call arriving right after
    // it finds them. The Cache interface goes to its own path, the other two share the root.
    for (GDBusInterfaceInfo** interface = info->interfaces; *interface; ++interface) {
        const bool cache = std::strcmp((*interface)->name, "org.a11y.atspi.Cache") == 0;
        g_dbus_connection_register_object(bus_, cache ? kCachePath : kRootPath, *interface, &vtable, this, nullptr,
                                          nullptr);
    }
    // Each registration holds its own reference to its interface's description.
    g_dbus_node_info_unref(info);
    // Registered with the registry as applications register: the desktop lists it from now on.
    if (GVariant* desktop = call(bus_, "org.a11y.atspi.Registry", kRootPath, "org.a11y.atspi.Socket", "Embed",
                                 g_variant_new("((so))", g_dbus_connection_get_unique_name(bus_), kRootPath), "((so))",
                                 true)) {
        const char* name = nullptr;
        g_variant_get(desktop, "((&so))", &name, nullptr);
        // Copied because the name points into the reply. It becomes the bus name in our Parent
        // property, and stays empty when Embed fails.
        registryName_ = name ? name : "";
        g_variant_unref(desktop);
    }
    attempts_ = 20;
    attach();
    // Calls from other processes are answered only while this loop turns; those that arrive during
    // the blocking calls above wait until then.
    g_main_loop_run(loop_);
    if (retry_) {
        // Destroying the source takes it out of the context, so it cannot call attach() any more;
        // the unref gives up the reference that retry_ held.
        g_source_destroy(retry_);
        g_source_unref(retry_);
        retry_ = nullptr;
    }
}

// Finds the web process's root on the bus: a connection of one of our child processes with an
// object below /org/a11y/webkit/accessible. Tried again a few times after a load, as the web
// process publishes its root when its page first asks for the tree's top.
void PageAccessibilityBridge::attach() {
    if (!bus_) return;
    GVariant* names = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           nullptr, "(as)");
    if (!names) return;
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    std::string foundName, foundPath;
    const char* name = nullptr;
    while (foundPath.empty() && g_variant_iter_next(iter, "&s", &name)) {
        // Every connection has a unique name that starts with a colon. Well-known names are only
        // aliases of these, and would have the same process asked twice.
        if (name[0] != ':' || std::strcmp(name, g_dbus_connection_get_unique_name(bus_)) == 0) continue;
        GVariant* pid = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
        if (!pid) continue;
        guint32 process = 0;
        g_variant_get(pid, "(u)", &process);
        g_variant_unref(pid);
        if (!descendsFromUs(static_cast<pid_t>(process))) continue;
        GVariant* xml = call(bus_, name, kWebRoots, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
        if (!xml) continue;
        const char* text = nullptr;
        g_variant_get(xml, "(&s)", &text);
        if (GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text, nullptr)) {
            // Introspection lists child objects by relative path: a first child "x" gives
            // /org/a11y/webkit/accessible/x. Without a child the process has not published a root,
            // and the search goes on with the next name.
            if (node->nodes && node->nodes[0] && node->nodes[0]->path) {
                foundName = name;
                foundPath = std::string(kWebRoots) + "/" + node->nodes[0]->path;
            }
            g_dbus_node_info_unref(node);
        }
        g_variant_unref(xml);
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    // At most one timer is pending at a time. Twenty retries, 500 ms apart, cover about ten
    // seconds plus the time the calls take; after that only pageLoaded() starts the search again.
    if (foundPath.empty() && attempts_ > 0 && !retry_) {
        --attempts_;
        retry_ = g_timeout_source_new(500);
        g_source_set_callback(retry_, +[](gpointer data) -> gboolean {
            auto* self = static_cast<PageAccessibilityBridge*>(data);
            // Cleared before attach() runs, as a retry_ that is still set would keep it from
            // planning the next look. The context holds its own reference while it dispatches the
            // source.
            g_source_unref(self->retry_);
            self->retry_ = nullptr;
            self->attach();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
        g_source_attach(retry_, context_);
    }
    // A root that is already attached is not announced a second time, so repeated page loads in
    // the same web process change nothing here.
    if (foundPath.empty() || (foundName == pageName_ && foundPath == pagePath_)) return;
    // Stored before the root and the screen readers are told, so that questions they ask in return
    // are answered with the new child.
    pageName_ = foundName;
    pagePath_ = foundPath;
    // The web root's parent, and through it the application its objects belong to, is us.
    if (GVariant* done = call(bus_, pageName_.c_str(), pagePath_.c_str(), "org.a11y.atspi.Socket", "Embedded",
                              g_variant_new("(s)", kRootPath), nullptr))
        g_variant_unref(done);
    // Without a destination the signal goes to every listener on the bus. It reports one child
    // added at index 0; the null at the end stands for an empty a{sv} dictionary.
    g_dbus_connection_emit_signal(bus_, nullptr, kRootPath, "org.a11y.atspi.Event.Object", "ChildrenChanged",
                                  g_variant_new("(siiva{sv})", "add", 0, 0,
                                                g_variant_new("(so)", pageName_.c_str(), pagePath_.c_str()), nullptr),
                                  nullptr);
}

// Needs bus_; its one caller, onMethod(), runs only for objects registered on that connection.
GVariant* PageAccessibilityBridge::reference() const {
    return g_variant_new("(so)", g_dbus_connection_get_unique_name(bus_), kRootPath);
}

// Serves all three interfaces by method name alone, which works because no name occurs in two of
// them. GDBus has already checked the arguments against kInterfaces. Each branch must answer
// exactly once, as answering uses up the invocation.
void PageAccessibilityBridge::onMethod(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<PageAccessibilityBridge*>(data);
    const bool hasPage = !self->pagePath_.empty();
    auto page = [&] { return g_variant_new("(so)", self->pageName_.c_str(), self->pagePath_.c_str()); };
    auto reply = [&](GVariant* value) { g_dbus_method_invocation_return_value(invocation, value); };
    const std::string m = method;
    if (m == "GetChildAtIndex") {
        int index = 0;
        g_variant_get(parameters, "(i)", &index);
        // Index 0 is the only valid one, and only once a root is found; any other gets the null
        // reference, not an error.
        reply(g_variant_new("(@(so))", hasPage && index == 0 ? page() : nullReference()));
    } else if (m == "GetChildren") {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("a(so)"));
        if (hasPage) g_variant_builder_add_value(&children, page());
        reply(g_variant_new("(a(so))", &children));
    } else if (m == "GetIndexInParent") {
        reply(g_variant_new("(i)", -1));
    } else if (m == "GetRelationSet") {
        // An empty array has no element to take its type from, so the text names the type after
        // the @.
        reply(g_variant_new_parsed("(@a(ua(so)) [],)"));
    } else if (m == "GetRole") {
        reply(g_variant_new("(u)", kRoleApplication));
    } else if (m == "GetRoleName" || m == "GetLocalizedRoleName") {
        reply(g_variant_new("(s)", "application"));
    } else if (m == "GetState") {
        // AT-SPI sends a state set as two 32-bit words, 64 flags in all; here none is set.
        reply(g_variant_new_parsed("([@u 0, 0],)"));
    } else if (m == "GetAttributes") {
        reply(g_variant_new_parsed("(@a{ss} {},)"));
    } else if (m == "GetApplication") {
        reply(g_variant_new("(@(so))", self->reference()));
    } else if (m == "GetInterfaces") {
        reply(g_variant_new_parsed("(['org.a11y.atspi.Accessible', 'org.a11y.atspi.Application'],)"));
    } else if (m == "GetLocale") {
        reply(g_variant_new("(s)", setlocale(LC_MESSAGES, nullptr) ? setlocale(LC_MESSAGES, nullptr) : "C"));
    } else if (m == "GetItems") {
        reply(g_variant_new_parsed("(@a((so)(so)(so)iiassusau) [],)"));
    } else {
        // GDBus itself turns away methods that kInterfaces does not declare, so this answers for
        // one declared there without a branch above.
        g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, method);
    }
}

// GDBus takes over the returned value. Every property declared in kInterfaces has a branch; a new
// one needs its own, of the declared type.
GVariant* PageAccessibilityBridge::onGetProperty(GDBusConnection*, const char*, const char*, const char*,
                                                 const char* property, GError**, gpointer data) {
    auto* self = static_cast<PageAccessibilityBridge*>(data);
    const std::string p = property;
    if (p == "Name") return g_variant_new_string(kName);
    if (p == "Description" || p == "AccessibleId" || p == "Version") return g_variant_new_string("");
    if (p == "Parent") return g_variant_new("(so)", self->registryName_.c_str(), kRootPath);
    if (p == "ChildCount") return g_variant_new_int32(self->pagePath_.empty() ? 0 : 1);
    if (p == "Locale") return g_variant_new_string("C");
    if (p == "ToolkitName") return g_variant_new_string("WebKitGTK");
    if (p == "AtspiVersion") return g_variant_new_string("2.1");
    if (p == "Id") return g_variant_new_int32(self->id_);
    return nullptr;
}

gboolean PageAccessibilityBridge::onSetProperty(GDBusConnection*, const char*, const char*, const char*,
                                                const char* property, GVariant* value, GError**, gpointer data) {
    // The registry numbers the applications it knows.
    if (std::strcmp(property, "Id") != 0) return FALSE;
    // GDBus has checked that the value is an int32, as declared. It is kept only to be read back
    // through onGetProperty().
    static_cast<PageAccessibilityBridge*>(data)->id_ = g_variant_get_int32(value);
    return TRUE;
}

}  // namespace quor::gtk
