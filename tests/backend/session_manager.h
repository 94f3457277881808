// A stand-in for the desktop's session manager (org.gnome.SessionManager) on a test's private
// session bus: GTK registers the host with it, and the test ends the session through it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "backend/bus_service.h"

namespace quor::backend {

class FakeSessionManager {
public:
    // Serves until destroyed; start it before the host.
    explicit FakeSessionManager(const std::string& busAddress);

    bool ready() const { return service_->ready(); }
    int registrations() const { return registrations_; }
    // The flags of the inhibitions the clients hold now, or-ed together.
    unsigned inhibitedFlags() const { return inhibitedFlags_; }
    // The first step of logging out: every registered client is asked whether it may end.
    void queryEndSession();

private:
    std::atomic<int> registrations_{0};
    std::atomic<unsigned> inhibitedFlags_{0};
    std::unique_ptr<BusService> service_;  // last: it calls back into the counters
};

}  // namespace quor::backend
