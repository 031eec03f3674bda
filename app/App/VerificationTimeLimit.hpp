// Threads: TimeLimit::run() runs the work on the calling thread with one watchdog thread
// beside it. The watchdog waits on a condition variable, under one mutex, for the work's end
// or a change of the pause count, with the time still left as its deadline while nothing
// pauses it; every change (the end, a pause, a resume) is made under that mutex and notified,
// and the watchdog checks its predicate under the mutex before each wait, so no wake-up is
// lost. The calling thread sets `done`, notifies and joins the watchdog, which then returns
// at once, so neither waits for the other forever. Besides these the two share only the stop
// source, which is itself thread-safe.
#pragma once

#include "core/Privacy/URLError.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace quillora::app {

// A verification's own bound on top of the clients' idle time-outs, which a reply that
// trickles in never reaches. Time spent waiting for the user (a consent question) is not the
// service's and does not count: the work runs such waits through paused().
class TimeLimit {
public:
    explicit TimeLimit(std::chrono::milliseconds limit) : left_(limit) {}
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

    // Runs blocking `work(stop)`; when the counted time passes the limit before it returns,
    // requests the stop and fails with URLError timedOut, whatever the work then throws.
    // Once per object.
    template <class Work> void run(Work&& work) {
        std::thread watchdog([this] { watch(); });
        auto finish = [&] {
            {
                std::lock_guard lock(mutex_);
                done_ = true;
            }
            changed_.notify_all();
            watchdog.join();
        };
        try {
            work(stop_.get_token());
        } catch (...) {
            finish();
            if (expired()) throw URLError(URLError::Code::timedOut);
            throw;
        }
        finish();
    }

    // Calls `wait()` with the clock stopped (from the thread that runs the work, or any other
    // while run() is going). A limit already passed stays passed.
    template <class Wait> decltype(auto) paused(Wait&& wait) {
        struct Resume {
            TimeLimit& limit;
            ~Resume() { limit.resume(); }
        };
        pause();
        Resume resume{*this};
        return std::forward<Wait>(wait)();
    }

private:
    using Clock = std::chrono::steady_clock;

    void pause() {
        {
            std::lock_guard lock(mutex_);
            ++pauses_;
        }
        changed_.notify_all();
    }
    void resume() {
        {
            std::lock_guard lock(mutex_);
            --pauses_;
        }
        changed_.notify_all();
    }
    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }
    void watch() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (pauses_ > 0) {
                changed_.wait(lock, [&] { return done_ || pauses_ == 0; });
                continue;
            }
            const auto start = Clock::now();
            const bool woken =
                changed_.wait_until(lock, start + left_, [&] { return done_ || pauses_ > 0; });
            if (!woken) {
                expired_ = true;
                stop_.request_stop();
                return;
            }
            left_ -= std::chrono::duration_cast<Clock::duration>(Clock::now() - start);
            if (left_ <= Clock::duration::zero()) {
                // Paused just as the limit passed: it counts as passed.
                expired_ = !done_;
                if (expired_) stop_.request_stop();
                return;
            }
        }
    }

    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::duration left_;
    int pauses_ = 0;
    bool done_ = false;
    bool expired_ = false;
};

// Runs blocking `work(stop)` under a TimeLimit of `limit` that nothing pauses.
template <class Work> void runWithTimeLimit(std::chrono::milliseconds limit, Work&& work) {
    TimeLimit(limit).run(std::forward<Work>(work));
}

} // namespace quillora::app
