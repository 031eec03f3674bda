#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quillora {

namespace detail {
struct PoolTaskBase {
    virtual ~PoolTaskBase() = default;
    // Runs the task unless someone else already claimed it; true when this call ran it.
    bool claimAndRun() {
        bool expected = false;
        if (!claimed.compare_exchange_strong(expected, true)) return false;
        run();
        return true;
    }
    virtual void run() = 0;
    std::atomic<bool> claimed{false};
};

template <class R> struct PoolTask final : PoolTaskBase {
    explicit PoolTask(std::function<R()> f)
        : work(std::move(f)), future(promise.get_future().share()) {}
    void run() override {
        try {
            if constexpr (std::is_void_v<R>) {
                work();
                promise.set_value();
            } else {
                promise.set_value(work());
            }
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
        work = nullptr;
    }
    std::function<R()> work;
    std::promise<R> promise;
    std::shared_future<R> future;
};
} // namespace detail

// The result of work submitted to a WorkerPool. Waiting on a task that no thread has started
// yet runs it on the waiting thread, so a pool thread that waits for work queued to its own
// pool never deadlocks it, however few threads the pool has.
template <class R> class PoolFuture {
public:
    explicit PoolFuture(std::shared_ptr<detail::PoolTask<R>> task) : task_(std::move(task)) {}
    // The result (or the work's exception).
    decltype(auto) get() const {
        task_->claimAndRun();
        return task_->future.get();
    }
    void wait() const {
        task_->claimAndRun();
        task_->future.wait();
    }
    bool isReady() const {
        return task_->future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

private:
    std::shared_ptr<detail::PoolTask<R>> task_;
};

// A fixed set of threads running submitted work in order of submission.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    // Stops accepting work, runs what is queued, and joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The process-wide pool: one thread per core, at least two.
    static WorkerPool& shared();

    template <class F> auto submit(F&& f) -> PoolFuture<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<detail::PoolTask<R>>(std::function<R()>(std::forward<F>(f)));
        enqueue(task);
        return PoolFuture<R>(task);
    }

    std::size_t threadCount() const { return threads_.size(); }
    // True on one of this pool's threads.
    bool isWorkerThread() const;

private:
    void enqueue(std::shared_ptr<detail::PoolTaskBase> task);
    void workerLoop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<detail::PoolTaskBase>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace quillora
