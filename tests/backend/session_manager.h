// A stand-in for the desktop's session manager (org.gnome.SessionManager) on a test's private
// session bus: GTK registers the host with it, and the test ends the session through it.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <string>
#include <thread>

namespace quor::backend {

class FakeSessionManager {
public:
    // Owns the session manager's name on that bus until destroyed; start it before the host.
    explicit FakeSessionManager(const std::string& busAddress);
    ~FakeSessionManager();

    bool ready() const { return ready_; }
    int registrations() const { return registrations_; }
    // The flags of the inhibitions the clients hold now, or-ed together.
    unsigned inhibitedFlags() const { return inhibitedFlags_; }
    // The first step of logging out: every registered client is asked whether it may end.
    void queryEndSession();

private:
    void serve(std::string busAddress);
    void handle(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::atomic<int> registrations_{0};
    std::atomic<unsigned> inhibitedFlags_{0};
};

}  // namespace quor::backend
