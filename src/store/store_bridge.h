// The receiver of "cvStore": validates each message, runs the command on one serial queue in
// arrival order and hands exactly one reply object back on the main thread.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace quor {

class StoreJournal;

class StoreBridge : public std::enable_shared_from_this<StoreBridge> {
public:
    explicit StoreBridge(Desktop& desktop);
    ~StoreBridge();

    // Main thread. reply is called exactly once, on the main thread, with an object holding
    // "ok" (and "error" on failure).
    void didReceiveScriptMessage(const ScriptMessage& message, ReplyFunction reply);

    // Main thread, at the application's orderly end: runs the commands already queued, then
    // checkpoints the store's journal so the next start replays nothing. Messages that arrive
    // later get no reply. Called again, or by the destructor, it does nothing.
    void close();

    // Main thread: a file opened from the desktop, waiting for the page to take it.
    void parkOpenedFile(std::string name, std::string value);

    Desktop& desktop() { return desktop_; }
    const std::vector<std::string>& allowedHosts() const { return allowedHosts_; }

    // ---- Library location. Queue only: cachedRoot_ has no lock of its own.
    // The chosen folder while it is usable, else the default folder; never fails and
    // creates nothing.
    std::filesystem::path resolveLibraryRoot();
    // Remembers folder as the user's choice; the next resolution uses it.
    void adoptLibraryFolder(const std::filesystem::path& folder);
    std::filesystem::path defaultLibraryFolder() const;

    // Queue: hands over every parked file, oldest first, and leaves none behind.
    Json takePendingOpens();

    // Queue: the key/value store's journal, recovered before its first use.
    StoreJournal& storeJournal();

private:
    // Main thread: hands a task to the queue, counted until it starts (see runQueued).
    void submitQueued(std::function<void()> task);
    // Queue: one message's command, then every reply that is settled, in posting order.
    void runQueued(const std::string& cmd, const Json& body, ReplyFunction reply);
    Json runQueuedCommand(const std::string& cmd, const Json& body);
    // Queue: the puts staged so far become durable and visible, and their replies go out,
    // before anything else runs.
    void closeGroup();
    void deliverSettled();
    void deliver(ReplyFunction reply, Json answer);
    // Main thread: the folder chooser behind "vellPick".
    void pickLibraryFolder(ReplyFunction reply);

    Desktop& desktop_;
    std::unique_ptr<Desktop::SerialQueue> queue_;
    const std::vector<std::string> allowedHosts_;
    std::optional<std::filesystem::path> cachedRoot_;
    std::unique_ptr<StoreJournal> journal_;  // queue only
    std::atomic<int> queued_ = 0;  // tasks submitted to the queue that have not started
    // Queue only: replies not yet delivered, oldest first; no answer yet while a put waits
    // for the flush that covers its record.
    struct Waiting {
        ReplyFunction reply;
        std::optional<Json> answer;
    };
    std::deque<Waiting> waiting_;
    std::mutex pendingLock_;
    std::vector<Json> pendingOpens_;
};

}  // namespace quor
