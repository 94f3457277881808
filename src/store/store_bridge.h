// The receiver of "cvStore": validates each message, runs the command on one serial queue in
// arrival order and hands exactly one reply object back on the main thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace quor {

class StoreBridge : public std::enable_shared_from_this<StoreBridge> {
public:
    explicit StoreBridge(Desktop& desktop);

    // Main thread. reply is called exactly once, on the main thread, with an object holding
    // "ok" (and "error" on failure).
    void didReceiveScriptMessage(const ScriptMessage& message, ReplyFunction reply);

    // A file opened from the desktop, waiting for the page to take it.
    void parkOpenedFile(std::string name, std::string value);

private:
    Desktop& desktop_;
    std::unique_ptr<Desktop::SerialQueue> queue_;
    std::mutex pendingLock_;
    std::vector<Json> pendingOpens_;
};

}  // namespace quor
