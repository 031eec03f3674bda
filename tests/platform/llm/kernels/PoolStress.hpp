#pragma once

// A stress workload for ThreadPool, shared by the bounded test in ctest and the bench tool that
// runs it for many rounds (bench/llm_pool_stress). It cycles through the patterns that found
// lost wake-ups before: more threads than cores, rounds of very different lengths issued back
// to back, two callers on one pool, a body that throws while other slices still run, and pools
// destroyed while idle or right after a round. Every round checks that each index ran exactly
// once, from the bodies' own tally, and only such a round is counted as completed; a watchdog
// reports a round not over in time (a lost wake-up leaves its caller asleep) instead of hanging
// silently.

#include "platform/llm/ThreadPool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillora::test {

struct PoolStressOptions {
    unsigned threads = 2 * std::max(1u, std::thread::hardware_concurrency()) + 1;
    std::uint64_t rounds = 10000;
    // Stops early after this long (0: no limit), so ctest can bound its run, but never before
    // this many rounds, so a slow or loaded machine still runs enough of them to judge.
    double maxSeconds = 0;
    std::uint64_t minRounds = 0;
    // A round (or a pool's destruction) not over within this long is reported as a hang and the
    // process aborts.
    double hangSeconds = 10;
    std::uint64_t seed = 1;
};

struct PoolStressResult {
    // Rounds issued, and those whose bodies ran every index once (or, cancelled, whose
    // exception came back), by the bodies' own count.
    std::uint64_t rounds = 0, completedRounds = 0;
    std::uint64_t cancelledRounds = 0;
    std::uint64_t poolsDestroyed = 0;
    std::uint64_t faults = 0;
    std::string firstFault;
    double seconds = 0;
};

namespace stress_detail {

struct Random {
    std::uint64_t s;
    explicit Random(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x1234567u) {}
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// Busy work that the optimiser cannot drop.
inline std::uint64_t spinWork(std::uint64_t units) {
    std::uint64_t acc = units;
    for (std::uint64_t i = 0; i < units; ++i)
        acc = acc * 6364136223846793005ull + 1442695040888963407ull;
    return acc;
}

constexpr std::size_t kMaxCount = 100000;

// One caller's view: a stamp per index, so a repeated index is seen at once, and a count, so a
// lost one is seen at the end of the round.
class Checker {
public:
    Checker() : stamps_(kMaxCount) {}

    // Runs one round of `count` items on `pool`; returns an empty string or what went wrong.
    std::string round(platform::llm::ThreadPool& pool, Random& random, bool cancel,
                      bool* cancelled) {
        const std::uint64_t id = ++roundId_;
        // Log-uniform lengths: from single items to a hundred thousand.
        const int scale = static_cast<int>(random.below(6));
        std::size_t limit = 1;
        for (int i = 0; i < scale; ++i)
            limit *= 10;
        const std::size_t count = std::min<std::size_t>(kMaxCount, 1 + random.below(limit));
        // Per-item cost from none to tens of microseconds, and now and then one slow slice, as a
        // descheduled thread would make.
        const std::uint64_t cost = random.below(4) == 0 ? random.below(200) : 0;
        const std::size_t slowIndex = random.below(8) == 0 ? random.below(count) : count;
        const std::size_t throwIndex = cancel ? random.below(count) : count;
        const unsigned perThread =
            random.below(3) == 0 ? 1 + static_cast<unsigned>(random.below(8)) : 1;
        const bool nested = random.below(16) == 0;

        std::atomic<std::size_t> seen{0};
        std::atomic<int> duplicates{0};
        std::atomic<int> outOfRange{0};
        auto body = [&](std::size_t begin, std::size_t end) {
            if (begin >= end || end > count) {
                outOfRange.fetch_add(1);
                return;
            }
            std::uint64_t sink = 0;
            for (std::size_t i = begin; i < end; ++i) {
                if (stamps_[i].exchange(id, std::memory_order_relaxed) == id)
                    duplicates.fetch_add(1);
                if (i == throwIndex) throw std::runtime_error("cancelled by the stress test");
                sink += spinWork(cost);
                if (i == slowIndex) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (nested) {
                std::atomic<int> inner{0};
                pool.parallelFor(5, [&](std::size_t b, std::size_t e) {
                    inner.fetch_add(static_cast<int>(e - b));
                });
                if (inner.load() != 5) outOfRange.fetch_add(1);
            }
            seen.fetch_add(end - begin + (sink == 42 ? 1 : 0), std::memory_order_relaxed);
        };
        bool threw = false;
        try {
            pool.parallelFor(count, body, perThread);
        } catch (const std::runtime_error& e) {
            threw = std::string(e.what()) == "cancelled by the stress test";
            if (!threw) return std::string("unexpected exception: ") + e.what();
        }
        *cancelled = threw;
        if (duplicates.load() != 0)
            return "an index ran twice in a round of " + std::to_string(count);
        if (outOfRange.load() != 0) return "a body got a range outside the round";
        if (cancel != threw)
            return cancel ? "a body's exception did not reach the caller" : "a round threw";
        if (!cancel && seen.load() != count)
            return "round of " + std::to_string(count) + " ran " + std::to_string(seen.load()) +
                   " items";
        ++completed_;
        return {};
    }

    // Rounds whose bodies covered every index once, or whose cancellation came back.
    std::uint64_t completed() const { return completed_; }

private:
    std::vector<std::atomic<std::uint64_t>> stamps_;
    std::uint64_t roundId_ = 0;
    std::uint64_t completed_ = 0;
};

} // namespace stress_detail

inline PoolStressResult runPoolStress(const PoolStressOptions& options) {
    using namespace stress_detail;
    using Clock = std::chrono::steady_clock;
    PoolStressResult result;
    std::mutex resultMutex;
    auto fault = [&](const std::string& what) {
        std::lock_guard lock(resultMutex);
        if (result.faults++ == 0) result.firstFault = what;
    };

    std::atomic<std::uint64_t> progress{0};
    std::atomic<bool> finished{false};
    std::atomic<int> phase{0};
    std::thread watchdog([&] {
        std::uint64_t last = progress.load();
        auto lastChange = Clock::now();
        while (!finished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::uint64_t now = progress.load();
            if (now != last) {
                last = now;
                lastChange = Clock::now();
            } else if (std::chrono::duration<double>(Clock::now() - lastChange).count() >
                       options.hangSeconds) {
                std::fprintf(stderr,
                             "pool stress: no progress for %.0f s in phase %d after %llu rounds "
                             "(a lost wake-up or a deadlock)\n",
                             options.hangSeconds, phase.load(),
                             static_cast<unsigned long long>(now));
                std::abort();
            }
        }
    });

    const auto start = Clock::now();
    auto timeUp = [&] {
        return options.maxSeconds > 0 && result.rounds >= options.minRounds &&
               std::chrono::duration<double>(Clock::now() - start).count() > options.maxSeconds;
    };
    Random random(options.seed);
    auto pool = std::make_unique<platform::llm::ThreadPool>(options.threads);
    Checker mine, other;
    auto counted = [&](bool cancelled) {
        progress.fetch_add(1);
        std::lock_guard lock(resultMutex);
        ++result.rounds;
        if (cancelled) ++result.cancelledRounds;
    };

    while (result.rounds < options.rounds && !timeUp()) {
        const int which = static_cast<int>(random.below(4));
        phase.store(which);
        const std::uint64_t left = options.rounds - result.rounds;
        if (which == 0 || which == 1) {
            // Back to back from one caller, with or without cancellations.
            for (std::uint64_t i = 0; i < std::min<std::uint64_t>(left, 64); ++i) {
                bool cancelled = false;
                const bool cancel = which == 1 && random.below(3) == 0;
                const std::string error = mine.round(*pool, random, cancel, &cancelled);
                if (!error.empty()) fault(error);
                counted(cancelled);
            }
        } else if (which == 2) {
            // Two callers on one pool, each back to back.
            const std::uint64_t each =
                std::max<std::uint64_t>(1, std::min<std::uint64_t>(left, 64) / 2);
            Random otherRandom(random.next());
            std::thread second([&] {
                for (std::uint64_t i = 0; i < each; ++i) {
                    bool cancelled = false;
                    const std::string error =
                        other.round(*pool, otherRandom, otherRandom.below(8) == 0, &cancelled);
                    if (!error.empty()) fault(error);
                    counted(cancelled);
                }
            });
            for (std::uint64_t i = 0; i < each; ++i) {
                bool cancelled = false;
                const std::string error = mine.round(*pool, random, false, &cancelled);
                if (!error.empty()) fault(error);
                counted(cancelled);
            }
            second.join();
        } else {
            // A new pool, destroyed right after a round or once its workers have gone to sleep.
            if (random.below(2) == 0) {
                bool cancelled = false;
                const std::string error = mine.round(*pool, random, false, &cancelled);
                if (!error.empty()) fault(error);
                counted(cancelled);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            pool.reset();
            ++result.poolsDestroyed;
            progress.fetch_add(1);
            pool = std::make_unique<platform::llm::ThreadPool>(options.threads);
        }
    }
    pool.reset();
    ++result.poolsDestroyed;
    result.completedRounds = mine.completed() + other.completed();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    finished.store(true);
    watchdog.join();
    return result;
}

} // namespace quillora::test
