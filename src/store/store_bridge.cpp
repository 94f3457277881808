#include "store/store_bridge.h"

#include <string_view>

#include "store/fetch_proxy.h"
#include "store/key_value_store.h"
#include "store/library_location.h"
#include "store/project_files.h"
#include "store/store_journal.h"
#include "store/store_message.h"

#ifndef QUOR_FETCH_ALLOWED_HOSTS
#define QUOR_FETCH_ALLOWED_HOSTS "googleapis.com,accounts.google.com,google.com"
#endif

namespace quor {
namespace {

Json vellTakePending(const Json&, StoreBridge& bridge) {
    Json reply = storeSuccess();
    reply["items"] = bridge.takePendingOpens();
    return reply;
}

using QueuedCommand = Json (*)(const Json& body, StoreBridge& bridge);

// The commands that run on the queue, matched by exact name in this order, after "put"
// (which runQueued takes first, because its reply waits for the journal's flush).
constexpr struct {
    const char* name;
    QueuedCommand run;
} kQueuedCommands[] = {
    {"get", storeGet},
    {"delete", storeDelete},
    {"scan", storeScan},
    {"clearPrefix", storeClearPrefix},
    {"reveal", storeReveal},
    {"vellWrite", vellWrite},
    {"vellBackup", vellBackup},
    {"vellRoot", vellRoot},
    {"vellReveal", vellReveal},
    {"vellTakePending", vellTakePending},
};

// The fetch proxy may reach these hosts and their subdomains: the API domain, the account
// sign-in host and the main domain, a comma-separated setting of the build.
std::vector<std::string> makeAllowedHosts() {
    std::vector<std::string> hosts;
    std::string_view list = QUOR_FETCH_ALLOWED_HOSTS;
    while (!list.empty()) {
        auto comma = list.find(',');
        auto host = list.substr(0, comma);
        if (!host.empty()) hosts.emplace_back(host);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return hosts;
}

}  // namespace

StoreBridge::StoreBridge(Desktop& desktop)
    : desktop_(desktop),
      queue_(desktop.makeSerialQueue("cv.store")),
      allowedHosts_(makeAllowedHosts()) {}

StoreBridge::~StoreBridge() { close(); }

void StoreBridge::close() {
    // The queue goes first: destroying it runs what is queued and waits for it, and those
    // tasks may still use every other field. This is also why queued tasks hold the bridge by
    // plain pointer: a task holding the last strong reference would destroy the bridge on the
    // queue's own thread, which cannot wait for itself.
    if (!queue_) return;
    queue_.reset();
    // No queue, so this thread is now the journal's only user.
    if (journal_) journal_->close();
}

void StoreBridge::didReceiveScriptMessage(const ScriptMessage& message, ReplyFunction reply) {
    const Json& body = message.body;
    // Malformed messages are answered before returning and touch nothing.
    if (!body.is_object()) return reply(storeFailure("bad_message"));
    auto cmd = body.find("cmd");
    if (cmd == body.end() || !cmd->is_string()) return reply(storeFailure("bad_message"));
    const std::string& name = cmd->get_ref<const std::string&>();

    if (name == "http") return startFetch(*this, body, std::move(reply));

    if (name == "vellPick") {
        // Its own main-thread task: the chooser opens after this message has been handled.
        std::weak_ptr<StoreBridge> weak = weak_from_this();
        desktop_.post([weak, reply = std::move(reply)]() mutable {
            if (auto self = weak.lock()) self->pickLibraryFolder(std::move(reply));
        });
        return;
    }

    if (!queue_) return;  // closed: the application is ending
    submitQueued([this, name, body, reply = std::move(reply)]() mutable {
        runQueued(name, body, std::move(reply));
    });
}

void StoreBridge::submitQueued(std::function<void()> task) {
    // Counted before it is submitted, so a task that finds the count at zero knows that no
    // task is waiting behind it.
    queued_.fetch_add(1);
    queue_->submit([this, task = std::move(task)] {
        queued_.fetch_sub(1);
        task();
    });
}

void StoreBridge::runQueued(const std::string& cmd, const Json& body, ReplyFunction reply) {
    // Every queued command, known or not, finds the store folder in place, and the entries
    // as the page last heard of them.
    ensureStoreFolder(desktop_);
    StoreJournal& journal = storeJournal();
    if (cmd == "put") {
        // Group commit: puts that arrived while the last flush was under way run one after
        // another here and share the next flush. The group ends when no task waits behind
        // this one, so a put on its own is flushed at once and a group never waits for more.
        waiting_.push_back({std::move(reply), storeStagePut(body, *this)});
        if (queued_.load() == 0) journal.commit();
        deliverSettled();
    } else {
        closeGroup();
        waiting_.push_back({std::move(reply), runQueuedCommand(cmd, body)});
        deliverSettled();
    }
    // After the replies: the page's next message is a while in coming.
    if (queued_.load() == 0) journal.tidy();
}

Json StoreBridge::runQueuedCommand(const std::string& cmd, const Json& body) {
    for (const auto& command : kQueuedCommands)
        if (cmd == command.name) return command.run(body, *this);
    return storeFailure("unknown_cmd");
}

void StoreBridge::closeGroup() {
    // A "get" sees every put posted before it, and each reply follows the ones before it.
    if (journal_) journal_->commit();
    deliverSettled();
}

void StoreBridge::deliverSettled() {
    // The journal settles puts in the order they were staged, which is the order of the
    // replies still without an answer.
    if (journal_) {
        auto outcome = waiting_.begin();
        for (bool stored : journal_->takeOutcomes()) {
            while (outcome != waiting_.end() && outcome->answer) ++outcome;
            if (outcome == waiting_.end()) break;
            (outcome++)->answer = storePutReply(stored);
        }
    }
    // One main-thread task for all of them: a group's replies are settled together, and each
    // task costs the main loop a wake-up.
    std::vector<std::pair<ReplyFunction, Json>> settled;
    while (!waiting_.empty() && waiting_.front().answer) {
        settled.emplace_back(std::move(waiting_.front().reply), std::move(*waiting_.front().answer));
        waiting_.pop_front();
    }
    if (settled.empty()) return;
    desktop_.post([settled = std::move(settled)] {
        for (const auto& [reply, answer] : settled) reply(answer);
    });
}

void StoreBridge::deliver(ReplyFunction reply, Json answer) {
    // Posted from the queue in the order the commands ran, so the page sees the replies of
    // queued commands in the order it posted them.
    desktop_.post([reply = std::move(reply), answer = std::move(answer)] { reply(answer); });
}

void StoreBridge::pickLibraryFolder(ReplyFunction reply) {
    FolderPanelOptions options;
    options.prompt = kChooserPrompt;
    options.message = kChooserMessage;
    options.canCreateDirectories = true;
    std::weak_ptr<StoreBridge> weak = weak_from_this();
    desktop_.chooseFolder(options, [weak, reply = std::move(reply)](
                                       std::optional<std::filesystem::path> folder) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (!folder || folder->empty()) return reply(storeFailure("cancelled"));
        // The choice is adopted on the queue: cachedRoot_ and the remembered folder belong to
        // it, and queued commands posted earlier still see the old root.
        StoreBridge* bridge = self.get();
        if (!self->queue_) return;
        self->submitQueued([bridge, folder = *folder, reply = std::move(reply)]() mutable {
            bridge->closeGroup();
            bridge->deliver(std::move(reply), adoptChosenLibraryFolder(*bridge, folder));
        });
    });
}

StoreJournal& StoreBridge::storeJournal() {
    if (!journal_) {
        journal_ = std::make_unique<StoreJournal>(storeJournalFile(desktop_), storeFolder(desktop_));
        journal_->recover();
    }
    return *journal_;
}

void StoreBridge::parkOpenedFile(std::string name, std::string value) {
    std::lock_guard lock(pendingLock_);
    pendingOpens_.push_back(Json{{"name", std::move(name)}, {"value", std::move(value)}});
}

Json StoreBridge::takePendingOpens() {
    std::vector<Json> taken;
    {
        std::lock_guard lock(pendingLock_);
        taken.swap(pendingOpens_);
    }
    Json items = Json::array();
    for (auto& item : taken) items.push_back(std::move(item));
    return items;
}

}  // namespace quor
