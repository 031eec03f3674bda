// Threads: runWithTimeLimit() runs the work on the calling thread with one watchdog thread
// beside it. The watchdog waits on a condition variable for the work's end, with the time
// limit as its deadline; the calling thread sets `done` under the mutex, notifies and joins
// the watchdog, so neither waits for the other forever, and no wake-up is lost because the
// predicate is checked under the same mutex before any wait. Besides that flag the two share
// only the stop source, which is itself thread-safe.
#pragma once

#include "core/Privacy/URLError.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quillora::app {

// Runs blocking `work(stop)`; when it has not returned after `limit`, requests the stop and
// fails with URLError timedOut, whatever the work then throws. A verification's own bound on
// top of the clients' idle time-outs, which a reply that trickles in never reaches.
template <class Work> void runWithTimeLimit(std::chrono::milliseconds limit, Work&& work) {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool expired = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, limit, [&] { return done; })) {
            expired = true;
            stop.request_stop();
        }
    });
    auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_all();
        watchdog.join();
    };
    try {
        work(stop.get_token());
    } catch (...) {
        finish();
        if (expired) throw URLError(URLError::Code::timedOut);
        throw;
    }
    finish();
}

} // namespace quillora::app
