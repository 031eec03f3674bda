// Why this cannot deadlock or lose a wake-up: the counter's mutex guards two integers and the
// list of ended threads, and is never held while work runs, while a thread is created or while
// one is joined. A thread is counted before it is created (so waitForAll() cannot miss one that
// is about to start) and the count is undone under the same mutex when the creation fails, with
// a notification. A thread counts as ended only once the reaper has joined it, that is once it
// has exited, past what the system and the libraries clean up at a thread's end (Qt's clean-up
// of a thread that made a QObject runs there): at the end of its work it moves itself onto the
// list of ended threads and notifies; the reaper, waiting for the predicate "the list is not
// empty" under the mutex, takes the whole list off it, so no thread is joined twice, joins each
// without a lock, then counts them out and notifies. A join waits for nothing but that thread's
// exit, and an exiting thread waits for no lock of ours. waitForAll() waits for the predicate
// "none counted" under the mutex, so neither a count undone by the reaper nor a failed start can
// slip between its check and its wait. The reaper's own start is serialised by a mutex of its
// own, held only around that creation; nothing else takes it.

#include "core/Base/BackgroundThreads.hpp"

#include "core/Errors/DomainError.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <new>

namespace quillora {
namespace {

struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    // Started and not yet joined.
    int running = 0;
    long started = 0;
    // Threads whose work is over, from its end until the reaper takes them to join.
    std::list<pthread_t> ended;

    // Serialises the reaper's start; guards `reaping` alone.
    std::mutex reaperStart;
    bool reaping = false;
};

Counter& counter() {
    // Leaked on purpose: a thread (the reaper among them) may still touch it during static
    // destruction.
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

// Joins every thread whose work is over, for the life of the process (a forked child has none).
void* reap(void*) {
    Counter& c = counter();
    std::unique_lock lock(c.mutex);
    for (;;) {
        c.changed.wait(lock, [&] { return !c.ended.empty(); });
        std::list<pthread_t> ended;
        ended.splice(ended.end(), c.ended);
        lock.unlock();
        for (const pthread_t thread : ended)
            pthread_join(thread, nullptr);
        lock.lock();
        c.running -= static_cast<int>(ended.size());
        c.changed.notify_all();
    }
}

// Starts the reaper with the first thread; false when the system gives no thread for it.
bool reaperRuns(Counter& c) {
    std::lock_guard lock(c.reaperStart);
    if (c.reaping) return true;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t reaper{};
    c.reaping = pthread_create(&reaper, &attributes, &reap, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return c.reaping;
}

// What a new thread runs, and its place on the list of ended threads, made before the thread
// so that its end needs no allocation.
struct Launch {
    std::function<void()> work;
    std::list<pthread_t> endedEntry = std::list<pthread_t>(1);
};

void* runLaunch(void* argument) {
    const std::unique_ptr<Launch> launch(static_cast<Launch*>(argument));
    try {
        launch->work();
    } catch (...) {
    }
    launch->work = nullptr; // release captured state before announcing the end
    launch->endedEntry.front() = pthread_self();
    Counter& c = counter();
    std::lock_guard lock(c.mutex);
    c.ended.splice(c.ended.end(), launch->endedEntry);
    c.changed.notify_all();
    return nullptr;
}

} // namespace

bool BackgroundThreads::start(std::function<void()> work) {
    Counter& c = counter();
    {
        std::lock_guard lock(c.mutex);
        ++c.running;
        ++c.started;
    }
    std::unique_ptr<Launch> launch;
    try {
        launch = std::make_unique<Launch>();
    } catch (const std::bad_alloc&) {
        undoStart(c);
        return false;
    }
    launch->work = std::move(work);
    pthread_t thread{};
    if (refusedForTest() || !reaperRuns(c) ||
        pthread_create(&thread, nullptr, &runLaunch, launch.get()) != 0) {
        undoStart(c);
        return false;
    }
    launch.release(); // the thread owns it now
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
