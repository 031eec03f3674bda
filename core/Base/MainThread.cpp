/*
 * Routes work to whichever dispatcher is installed, or runs it on the calling thread when there is
 * none. The manual dispatcher queues work under a mutex until runPending() or runUntil() drains
 * it; after close() it discards whatever is posted.
 */
#include "core/Base/MainThread.hpp"

namespace quillora {
namespace {
struct Holder {
    std::mutex mutex;
    std::shared_ptr<MainThreadDispatcher> dispatcher;
};
Holder& holder() {
    // Never destroyed: a detached thread may still post while the statics go at the end of the
    // process, and then finds the closed dispatcher, not a destroyed mutex.
    static Holder& h = *new Holder;
    return h;
}
} // namespace

void MainThread::setDispatcher(std::shared_ptr<MainThreadDispatcher> dispatcher) {
    std::lock_guard lock(holder().mutex);
    holder().dispatcher = std::move(dispatcher);
}

// The returned copy keeps the dispatcher alive after the lock is released, even if another thread
// replaces it meanwhile.
std::shared_ptr<MainThreadDispatcher> MainThread::dispatcher() {
    std::lock_guard lock(holder().mutex);
    return holder().dispatcher;
}

void MainThread::post(std::function<void()> work) {
    if (auto d = dispatcher())
        d->post(std::move(work));
    else
        work();
}

void MainThread::postWhileAlive(std::weak_ptr<const void> alive, std::function<void()> work) {
    post([alive = std::move(alive), work = std::move(work)] {
        // Tested when the work runs, not when it is posted, since the object may die while the
        // work waits in a queue.
        if (!alive.expired()) work();
    });
}

bool MainThread::isCurrent() {
    auto d = dispatcher();
    return !d || d->isMainThread();
}

ManualMainThread::ManualMainThread() : owner_(std::this_thread::get_id()) {}

void ManualMainThread::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        queue_.push_back(std::move(work));
    }
    posted_.notify_all();
}

void ManualMainThread::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    // Destroyed here, outside the lock: what the work holds may post again.
}

bool ManualMainThread::isMainThread() const {
    return std::this_thread::get_id() == owner_;
}

std::size_t ManualMainThread::runPending() {
    std::size_t count = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return count;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs unlocked, so work may post more; that runs in this same call, which returns only on
        // finding the queue empty.
        work();
        ++count;
    }
}

bool ManualMainThread::runUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        // The predicate catches work posted between runPending() and this lock, whose notification
        // has already passed. The condition is asked again only after a post or at the deadline,
        // and then unlocked, so it may use this dispatcher itself.
        if (!posted_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
            lock.unlock();
            return done();
        }
    }
}

} // namespace quillora
