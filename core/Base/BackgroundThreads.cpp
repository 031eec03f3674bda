// Why this cannot deadlock or lose a wake-up: the counter's mutex guards two integers and is
// never held while work runs or while a thread is created. A thread is counted before it is
// created (so waitForAll() cannot miss one that is about to start) and the count is undone under
// the same mutex when the creation fails, with a notification, exactly as a finished thread
// undoes it; waitForAll() waits on the predicate "none running" under that mutex, so neither
// the end of a thread nor a failed start can slip between its check and its wait.

#include "core/Base/BackgroundThreads.hpp"

#include "core/Errors/DomainError.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillora {
namespace {

struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    long started = 0;
};

Counter& counter() {
    // Leaked on purpose: a detached thread may still touch it during static destruction.
    static Counter* c = new Counter;
    return *c;
}

std::atomic<int> refusingStarts{0};
std::atomic<int> startsLetThrough{0};

// A test's refusal: none without a ScopedStartFailure, else after the starts it lets through.
bool refusedForTest() {
    if (refusingStarts.load() == 0) return false;
    int left = startsLetThrough.load();
    while (left > 0)
        if (startsLetThrough.compare_exchange_weak(left, left - 1)) return false;
    return true;
}

void undoStart(Counter& c) {
    std::lock_guard lock(c.mutex);
    --c.running;
    --c.started;
    c.changed.notify_all();
}

} // namespace

bool BackgroundThreads::start(std::function<void()> work) {
    Counter& c = counter();
    {
        std::lock_guard lock(c.mutex);
        ++c.running;
        ++c.started;
    }
    try {
        if (refusedForTest())
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread([work = std::move(work), &c]() mutable {
            try {
                work();
            } catch (...) {
            }
            work = nullptr; // release captured state before announcing the end
            std::lock_guard lock(c.mutex);
            --c.running;
            c.changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        undoStart(c);
        return false;
    } catch (const std::bad_alloc&) {
        undoStart(c);
        return false;
    }
    return true;
}

std::exception_ptr BackgroundThreads::startFailure() {
    return std::make_exception_ptr(DomainError(startFailureDomain, 1, startFailureMessage));
}

int BackgroundThreads::running() {
    Counter& c = counter();
    std::lock_guard lock(c.mutex);
    return c.running;
}

long BackgroundThreads::started() {
    Counter& c = counter();
    std::lock_guard lock(c.mutex);
    return c.started;
}

bool BackgroundThreads::waitForAll(std::chrono::milliseconds timeout) {
    Counter& c = counter();
    std::unique_lock lock(c.mutex);
    return c.changed.wait_for(lock, timeout, [&] { return c.running == 0; });
}

BackgroundThreads::ScopedStartFailure::ScopedStartFailure(int startsFirst) {
    startsLetThrough = startsFirst;
    ++refusingStarts;
}
BackgroundThreads::ScopedStartFailure::~ScopedStartFailure() {
    --refusingStarts;
    startsLetThrough = 0;
}

} // namespace quillora
