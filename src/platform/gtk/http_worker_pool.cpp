#include "platform/gtk/http_worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quor::gtk {

// Shared with the workers, which may outlive the pool while they finish a transfer.
struct HttpWorkerPool::State {
    const int maxThreads;
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::function<void()>> queue;
    int threads = 0;
    int idle = 0;
    bool closed = false;

    explicit State(int max) : maxThreads(max) {}

    static void run(const std::shared_ptr<State>& state) {
        std::unique_lock lock(state->mutex);
        for (;;) {
            ++state->idle;
            state->work.wait(lock, [&] { return state->closed || !state->queue.empty(); });
            --state->idle;
            if (state->closed) break;
            auto task = std::move(state->queue.front());
            state->queue.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
            }
            task = nullptr;  // what the task holds goes before the next one waits
            lock.lock();
        }
        --state->threads;
    }
};

HttpWorkerPool::HttpWorkerPool(int maxThreads) : state_(std::make_shared<State>(maxThreads < 1 ? 1 : maxThreads)) {}

HttpWorkerPool::~HttpWorkerPool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->queue.clear();
    }
    state_->work.notify_all();
}

bool HttpWorkerPool::submit(std::function<void()> task) {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return false;
    // Queued tasks already wait for the idle workers; another worker is started only when
    // none would be free for this one.
    if (state_->idle <= static_cast<int>(state_->queue.size()) && state_->threads < state_->maxThreads) {
        try {
            std::thread([state = state_] { State::run(state); }).detach();
            ++state_->threads;
        } catch (const std::system_error&) {
            // Out of threads for now: the workers there are take it, if there are any.
        }
    }
    if (state_->threads == 0) return false;
    state_->queue.push_back(std::move(task));
    lock.unlock();
    state_->work.notify_one();
    return true;
}

}  // namespace quor::gtk
