// A stand-in for the desktop's settings portal (org.freedesktop.portal.Settings) on a test's
// private session bus, serving the appearance's color-scheme and announcing its changes.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "backend/bus_service.h"

namespace quor::backend {

class FakeSettingsPortal {
public:
    // 0 no preference, 1 dark, 2 light.
    FakeSettingsPortal(const std::string& busAddress, unsigned colorScheme);

    bool ready() const { return service_->ready(); }
    void setColorScheme(unsigned colorScheme);

private:
    std::atomic<unsigned> colorScheme_;
    std::unique_ptr<BusService> service_;
};

}  // namespace quor::backend
