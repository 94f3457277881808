// One host per data folder, with or without a session bus. The host that shows the window holds
// an exclusive lock on the data folder ($XDG_DATA_HOME/Corvane) for its whole life, until the
// store's last queued write is done, and listens beside it for the files of later launches
// (launcher/instance_socket.h). A host that finds the folder held waits for it, keeps offering
// its launch's files to the holder, and ends as soon as the holder takes them: it never opens
// the store, the library or the website data itself.
#pragma once

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/instance_socket.h"
#include "platform/gtk/instance_listener.h"

namespace quor::gtk {

class InstanceHold {
public:
    InstanceHold() = default;
    // Stops listening, then lets go of the folder.
    ~InstanceHold();
    InstanceHold(const InstanceHold&) = delete;
    InstanceHold& operator=(const InstanceHold&) = delete;

    // Takes the folder (making it if need be) unless another process holds it, and then
    // answers hand-offs with handler on the main loop. True once held, and also when there is
    // nothing to hold (see the .cpp).
    bool take(InstanceListener::Handler handler);
    bool held() const { return held_; }
    // A quit began: later launches get no answer here (they wait for the folder instead), while
    // the folder stays held until the process ends.
    void stopListening() { listener_.reset(); }

    // While waiting for the folder: a launch's request to pass on to its holder, files as URIs
    // (none: bring the window to the front).
    void queueHandOff(std::vector<std::string> uris);
    // Offers the queued requests to the holder; true once it has taken every one.
    bool handOffQueued();
    // Why this start is waiting, as a line for the terminal.
    std::string waitReason() const;

private:
    int folder_ = -1;
    bool held_ = false;
    std::unique_ptr<InstanceListener> listener_;
    std::vector<std::vector<std::string>> queued_;
    instance::Delivery lastDelivery_ = instance::Delivery::NoListener;
};

}  // namespace quor::gtk
