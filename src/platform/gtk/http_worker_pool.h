// A bounded set of threads for the HTTP transfers: a burst of requests (a page retrying in a
// loop, say) waits in a queue instead of starting a thread each.
#pragma once

#include <functional>
#include <memory>

namespace quor::gtk {

class HttpWorkerPool {
public:
    explicit HttpWorkerPool(int maxThreads);
    // Tasks not yet started are dropped; those running finish on their own threads, which
    // end after them.
    ~HttpWorkerPool();
    HttpWorkerPool(const HttpWorkerPool&) = delete;
    HttpWorkerPool& operator=(const HttpWorkerPool&) = delete;

    // Any thread. Queues task for the next free worker, starting one while there are fewer
    // than the maximum. False, and task dropped, when there is no worker and none can be
    // started (the system refuses another thread). An exception from task is swallowed.
    bool submit(std::function<void()> task);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quor::gtk
