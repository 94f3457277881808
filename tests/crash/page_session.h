// A page talking to the store bridge as the real page does: messages to "cvStore" on a fake
// desktop over a folder, each request and reply marked for the crash-state explorer.
#pragma once

#include <filesystem>
#include <memory>

#include "crash_marks.h"
#include "fake/fake_desktop.h"
#include "store/store_bridge.h"

namespace quor::crash {

namespace fs = std::filesystem;

class PageSession {
public:
    PageSession(const fs::path& root, CrashMarks& marks)
        : desktop(root), bridge(std::make_shared<StoreBridge>(desktop)), marks_(marks) {}

    // Posts body without running anything: requests posted back to back reach the queue
    // together (a group of puts shares one flush). The reply is marked when it arrives.
    void post(const Json& body) {
        const int n = marks_.request(body);
        bridge->didReceiveScriptMessage(ScriptMessage{"cvStore", body}, [this, n](const Json& reply) {
            marks_.reply(n, reply);
            last = reply;
        });
    }
    // Posts body and runs until everything settled; the reply.
    Json ask(const Json& body) {
        post(body);
        desktop.runUntilIdle();
        return last;
    }
    // The orderly end of a run: the journal's checkpoint.
    void close() { bridge->close(); }

    fake::FakeDesktop desktop;
    std::shared_ptr<StoreBridge> bridge;
    Json last;

private:
    CrashMarks& marks_;
};

}  // namespace quor::crash
