// A background thread that runs tasks one at a time in submission order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/desktop.h"

namespace quor::gtk {

class ThreadSerialQueue final : public Desktop::SerialQueue {
public:
    explicit ThreadSerialQueue(std::string label);
    // Runs what is already queued before the thread ends: a save the page asked for is never
    // dropped at exit.
    ~ThreadSerialQueue() override;
    void submit(std::function<void()> task) override;

private:
    void loop();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quor::gtk
