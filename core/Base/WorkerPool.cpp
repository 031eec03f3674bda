/*
 * Runs tasks on a fixed set of threads fed from one mutex-guarded queue. A worker takes the front
 * task under the lock and runs it after letting go, so tasks can submit more work to the same
 * pool.
 */
#include "core/Base/WorkerPool.hpp"

#include <algorithm>

namespace quillora {
namespace {
thread_local const WorkerPool* currentPool = nullptr;
}

WorkerPool::WorkerPool(std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { workerLoop(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, or a worker between its check and its sleep could miss the wake-up
        // and block join() forever.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

WorkerPool& WorkerPool::shared() {
    // hardware_concurrency() may return 0 when the count is unknown; the pool then gets two
    // threads.
    static WorkerPool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

bool WorkerPool::isWorkerThread() const {
    return currentPool == this;
}

void WorkerPool::enqueue(std::shared_ptr<detail::PoolTaskBase> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::workerLoop() {
    currentPool = this;
    for (;;) {
        std::shared_ptr<detail::PoolTaskBase> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return; // stopping, and everything queued has run
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task->claimAndRun(); // a waiter may have run it already
    }
}

} // namespace quillora
