/*
 * Supplies real time from the standard clocks and manual time that only advance() moves. Manual
 * sleepers, advance() and waitForSleepers() share one mutex and one condition variable, so a
 * change of time or sleeper count wakes all waiters to recheck their own condition.
 */
#include "core/Base/Clock.hpp"

#include <thread>

namespace quillora {
namespace {

class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    Instant monotonicNow() const override { return std::chrono::steady_clock::now(); }
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token token) override {
        // Nothing notifies this local condition variable, so the wait ends by timeout or stop
        // request.
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // Returns true only when the stop was requested.
        return !cv.wait_for(lock, token, duration, [] { return false; }) && !token.stop_requested();
    }
};

} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(WallTime start) : start_(start) {}

Clock::WallTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

Clock::Instant ManualClock::monotonicNow() const {
    std::lock_guard lock(mutex_);
    return Instant(std::chrono::duration_cast<Instant::duration>(elapsed_));
}

bool ManualClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token token) {
    std::unique_lock lock(mutex_);
    // Fixed under the same lock that raises the count, so a test that has seen the sleeper can
    // advance without shifting its deadline. At 5 s elapsed, a 10 s sleep ends at 15 s: advancing
    // 4 s leaves it waiting, 6 s more wakes it.
    auto deadline = elapsed_ + duration;
    ++sleepers_;
    changed_.notify_all();
    bool reached = changed_.wait(lock, token, [&] { return elapsed_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
    return reached;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    elapsed_ += by;
    changed_.notify_all();
}

int ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

bool ManualClock::waitForSleepers(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

} // namespace quillora
