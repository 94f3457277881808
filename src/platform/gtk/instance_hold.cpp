#include "platform/gtk/instance_hold.h"

#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace quor::gtk {
namespace {

// The holder answers at once when it can; the wait goes on regardless, so a short bound keeps
// this process's own loop (and the launches that reach it over the bus) moving.
constexpr int kHandOffAnswerMs = 1000;

}  // namespace

InstanceHold::~InstanceHold() {
    listener_.reset();
    // The kernel drops the lock with the descriptor, and with the process however it ends.
    if (folder_ >= 0) ::close(folder_);
}

bool InstanceHold::take(InstanceListener::Handler handler) {
    if (held_) return true;
    if (folder_ < 0) folder_ = instance::openDataFolder(true);
    if (folder_ < 0) {
        // The folder can be neither made nor opened: nothing can be written in it, so a second
        // host could not harm it either. Start rather than never.
        std::fprintf(stderr, "quor: cannot open %s: %s\n", instance::dataFolder().c_str(), std::strerror(errno));
        return held_ = true;
    }
    if (::flock(folder_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        // A file system that keeps no locks. Waiting would never end, and refusing would lock
        // the user out of their work; start, and say so. Without the lock the socket cannot be
        // claimed safely (it may be a running host's), so this host does not listen.
        std::fprintf(stderr, "quor: cannot lock %s (%s): a second Quor started meanwhile would use it too\n",
                     instance::dataFolder().c_str(), std::strerror(errno));
        return held_ = true;
    }
    held_ = true;
    listener_ = InstanceListener::listen(folder_, std::move(handler));
    return true;
}

void InstanceHold::queueHandOff(std::vector<std::string> uris) { queued_.push_back(std::move(uris)); }

bool InstanceHold::handOffQueued() {
    while (!queued_.empty() && folder_ >= 0) {
        std::vector<const char*> uris;
        for (const std::string& uri : queued_.front()) uris.push_back(uri.c_str());
        lastDelivery_ = instance::deliver(folder_, instance::makeRequest(uris.data(), static_cast<int>(uris.size())),
                                          kHandOffAnswerMs);
        if (lastDelivery_ != instance::Delivery::Handled) return false;
        queued_.erase(queued_.begin());
    }
    return queued_.empty();
}

std::string InstanceHold::waitReason() const {
    const std::string folder = instance::dataFolder();
    if (lastDelivery_ == instance::Delivery::NoAnswer)
        return "quor: the Quor already running on " + folder +
               " does not answer; this one will start when it has ended\n";
    return "quor: the Quor that was using " + folder +
           " is still finishing its work; this one will start when it has ended\n";
}

}  // namespace quor::gtk
