#pragma once

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace quillora::test {

// A 10 ms timer on the interface thread: how a test sees that thread turning. It counts its
// ticks and keeps the longest time between two of them, how long the interface thread was away
// from its event loop. With `until`, it stops looking at the first tick that finds it true
// (before the gap up to that tick counts): the interface thread's own work after the wait, such
// as building a dialog, is not a wait.
class Heartbeat {
public:
    using Clock = std::chrono::steady_clock;

    explicit Heartbeat(std::function<bool()> until = {}) : until_(std::move(until)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            ++ticks_;
            beat();
        });
        timer_.start(10);
    }
    int ticks() const { return ticks_; }
    // Until now, the time since the last tick included.
    std::chrono::milliseconds longestGap() {
        beat();
        return longest_;
    }

private:
    void beat() {
        if (stopped_ || (until_ && until_())) {
            stopped_ = true;
            return;
        }
        const auto now = Clock::now();
        longest_ =
            std::max(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_));
        last_ = now;
    }
    QTimer timer_;
    std::function<bool()> until_;
    Clock::time_point last_ = Clock::now();
    std::chrono::milliseconds longest_{0};
    int ticks_ = 0;
    bool stopped_ = false;
};

} // namespace quillora::test
