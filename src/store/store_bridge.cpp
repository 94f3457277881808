#include "store/store_bridge.h"

namespace quor {
namespace {

Json failure(const char* code) { return Json{{"ok", false}, {"error", code}}; }

}  // namespace

StoreBridge::StoreBridge(Desktop& desktop)
    : desktop_(desktop), queue_(desktop.makeSerialQueue("cv.store")) {}

void StoreBridge::didReceiveScriptMessage(const ScriptMessage& message, ReplyFunction reply) {
    const Json& body = message.body;
    if (!body.is_object()) return reply(failure("bad_message"));
    auto cmd = body.find("cmd");
    if (cmd == body.end() || !cmd->is_string()) return reply(failure("bad_message"));
    std::weak_ptr<StoreBridge> weak = weak_from_this();
    queue_->submit([this, weak, reply = std::move(reply)] {
        auto self = weak.lock();
        if (!self) return;
        Json answer = failure("unknown_cmd");
        desktop_.post([reply, answer] { reply(answer); });
    });
}

void StoreBridge::parkOpenedFile(std::string name, std::string value) {
    std::lock_guard lock(pendingLock_);
    pendingOpens_.push_back(Json{{"name", std::move(name)}, {"value", std::move(value)}});
}

}  // namespace quor
