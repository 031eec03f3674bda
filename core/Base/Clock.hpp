#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace quillora {

// Time as the core sees it. Every time-out, delay and time stamp in core goes through a Clock
// so that tests drive time by hand instead of sleeping.
class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual Instant monotonicNow() const = 0;
    // Waits `duration` of this clock's time. Returns false when `token` was stopped first.
    virtual bool sleepFor(std::chrono::nanoseconds duration, std::stop_token token = {}) = 0;

    // The real clock.
    static Clock& system();
};

// A clock that moves only when told. Sleepers wake when advance() carries the clock past
// their deadline.
class ManualClock : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'800'000'000)));

    WallTime now() const override;
    Instant monotonicNow() const override;
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token token = {}) override;

    void advance(std::chrono::nanoseconds by);
    // Threads blocked in sleepFor right now; lets a test wait until a sleeper is in place.
    int sleepers() const;
    // Blocks (in real time, up to `timeout`) until at least `count` threads sleep.
    bool waitForSleepers(int count, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::chrono::nanoseconds elapsed_{0};
    WallTime start_;
    int sleepers_ = 0;
};

} // namespace quillora
