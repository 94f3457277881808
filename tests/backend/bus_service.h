// A stand-in for a desktop service on a test's private session bus: it owns a well-known name,
// serves objects described in D-Bus introspection XML from a thread of its own, and emits
// signals when a test asks.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quor::backend {

class BusService {
public:
    // Answers a method call: the reply's parameters (a tuple), or null for an empty reply.
    using Method = std::function<GVariant*(const std::string& method, GVariant* parameters)>;
    struct Object {
        std::string path;
        std::string interface;  // a name from the XML
    };

    // Owns name on the bus at busAddress until destroyed; start it before the program under test.
    BusService(const std::string& busAddress, std::string name, std::string introspection,
               std::vector<Object> objects, Method method);
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    bool ready() const { return ready_; }
    void emitSignal(const std::string& path, const std::string& interface, const std::string& signal,
                    GVariant* parameters);

private:
    void serve(const std::string& busAddress);

    const std::string name_;
    const std::string introspection_;
    const std::vector<Object> objects_;
    const Method method_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> ready_{false};
};

}  // namespace quor::backend
