#include "core/Base/BackgroundThreads.hpp"

#include <condition_variable>
#include <mutex>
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

} // namespace

void BackgroundThreads::start(std::function<void()> work) {
    Counter& c = counter();
    {
        std::lock_guard lock(c.mutex);
        ++c.running;
        ++c.started;
    }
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

} // namespace quillora
