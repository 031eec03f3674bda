#pragma once

// A stress workload for the hand-off between a thread that takes in calls and the thread that
// serves them (HandOffBudget, NewestWaiting), shared by the bounded test in ctest and the bench
// tool that runs it for many rounds, also under ThreadSanitizer (bench/handoff_stress). It
// models the bus intake: producers claim budget for their items and post them, and offer
// hand-overs to a newest-only slot, posting one take when told to wake; one consumer runs the
// posted work in order, as the interface thread runs posted events. Every round checks that
// each offered hand-over was either replaced (and handed back) or taken exactly once, that the
// last one offered was taken (no lost wake-up), that the budget was never exceeded and that all
// of it came back; a watchdog reports a round that does not end in time instead of hanging.
// The consumer itself counts the rounds it saw through: a last item of work, posted after the
// final offer and so run after every take, finds the final hand-over taken and every merged
// command run; a round with a lost wake-up is never counted. The watchdog waits for the round's
// end with a predicate under its mutex, and the end is set under that mutex before the notify,
// so it cannot slip between the watchdog's check and its wait.
// Beside them, the intake thread (one producer) asks for runs of a few kinds of command that
// merge while one waits (OneWaiting), some of them withdrawn as refused: every request that was
// not withdrawn must be followed by a run of its kind that started after it.

#include "core/Base/HandOffBudget.hpp"
#include "core/Base/NewestWaiting.hpp"
#include "core/Base/OneWaiting.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillora::test {

struct HandOffStressOptions {
    unsigned producers = 2 * std::max(1u, std::thread::hardware_concurrency()) + 1;
    std::uint64_t rounds = 10000;
    unsigned itemsPerProducer = 64;
    // Stops early after this long (0: no limit), so ctest can bound its run, but never before
    // this many rounds, so a slow or loaded machine still runs enough of them to judge.
    double maxSeconds = 0;
    std::uint64_t minRounds = 0;
    // A round not over within this long is reported as a hang and the process aborts.
    double hangSeconds = 10;
    std::uint64_t seed = 1;
};

struct HandOffStressResult {
    // Rounds run, and those the consumer saw through to their last hand-over and command.
    std::uint64_t rounds = 0, completedRounds = 0;
    std::uint64_t offered = 0, taken = 0, replaced = 0;
    std::uint64_t claimed = 0, refused = 0;
    std::uint64_t requested = 0, merged = 0, runs = 0;
    std::uint64_t faults = 0;
    std::string firstFault;
    double seconds = 0;
};

namespace handoff_detail {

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

// Work posted to the consumer thread and run there in order, as a toolkit's event queue.
class Mailbox {
public:
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        wake_.notify_one();
    }
    // Runs posted work until stop() has been posted and reached.
    void serve() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!work) return;
            work();
        }
    }
    void stop() { post(nullptr); }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
};

} // namespace handoff_detail

inline HandOffStressResult runHandOffStress(const HandOffStressOptions& options) {
    using namespace handoff_detail;
    using Clock = std::chrono::steady_clock;
    HandOffStressResult result;
    const auto started = Clock::now();
    const auto fault = [&result](const std::string& what) {
        if (result.faults++ == 0) result.firstFault = what;
    };
    constexpr std::size_t capacity = 1 << 16;

    for (std::uint64_t round = 0; round < options.rounds; ++round) {
        if (options.maxSeconds > 0 && round >= options.minRounds &&
            std::chrono::duration<double>(Clock::now() - started).count() > options.maxSeconds)
            break;
        // A budget and a slot of their own each round; every few rounds the budget object is
        // gone before the last claims come back, as when the program ends with work queued.
        auto budget = std::make_unique<HandOffBudget>(capacity);
        NewestWaiting<std::uint64_t> newest;
        Mailbox mailbox;
        std::atomic<std::uint64_t> offered{0}, replaced{0}, taken{0}, takes{0}, emptyTakes{0};
        std::atomic<std::uint64_t> claimed{0}, refused{0}, overCapacity{0};
        std::atomic<std::uint64_t> lastTaken{0};
        std::thread consumer([&] { mailbox.serve(); });

        // The watchdog: a round that does not end in time is a deadlock or a lost wake-up.
        std::mutex roundMutex;
        std::condition_variable roundEnded;
        bool roundDone = false;
        std::thread watchdog([&] {
            std::unique_lock lock(roundMutex);
            const auto deadline =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(options.hangSeconds));
            if (!roundEnded.wait_until(lock, deadline, [&] { return roundDone; })) {
                std::fprintf(stderr, "hand-off stress: round %llu not over after %.0f s\n",
                             static_cast<unsigned long long>(round), options.hangSeconds);
                std::abort();
            }
        });

        // An offer to the newest-only slot; when told to wake, one take posted to the consumer.
        const auto offerNewest = [&](std::uint64_t value) {
            ++offered;
            const auto result = newest.offer(value);
            if (result.replaced) ++replaced;
            if (!result.wake) return;
            mailbox.post([&] {
                ++takes;
                if (auto took = newest.take()) {
                    ++taken;
                    lastTaken = *took;
                } else {
                    ++emptyTakes;
                }
            });
        };

        // The value each offer carries: its producer in the high bits, its order in the low,
        // so the last value of the round is known.
        std::vector<std::thread> producers;
        for (unsigned p = 0; p < options.producers; ++p) {
            producers.emplace_back([&, p] {
                Random random(options.seed + round * 7919 + p);
                for (unsigned i = 0; i < options.itemsPerProducer; ++i) {
                    if (random.below(2) == 0) {
                        offerNewest((std::uint64_t(p) << 32) | (i + 1));
                    } else {
                        const std::size_t bytes = 1 + random.below(capacity / 4);
                        auto claim = budget->claim(bytes);
                        if (!claim) {
                            ++refused;
                            continue;
                        }
                        ++claimed;
                        if (budget->claimed() > capacity) ++overCapacity;
                        auto held = std::make_shared<HandOffBudget::Claim>(std::move(*claim));
                        // Some items are run, some are dropped unrun (a receiver that went
                        // away); both give their bytes back.
                        if (random.below(8) == 0) continue;
                        mailbox.post([held]() mutable { held.reset(); });
                    }
                    if (random.below(16) == 0) std::this_thread::yield();
                }
            });
        }
        // The intake thread's merging commands: a clock orders requests and run starts.
        constexpr std::size_t kinds = 3;
        std::array<OneWaiting, kinds> waiting;
        std::atomic<std::uint64_t> clock{0}, requested{0}, merged{0}, runs{0};
        std::array<std::atomic<std::uint64_t>, kinds> lastRunStart{};
        std::array<std::uint64_t, kinds> lastNeedingRun{}; // the intake thread's own
        std::thread intake([&] {
            Random random(options.seed + round * 104729);
            for (unsigned i = 0; i < options.itemsPerProducer * 4; ++i) {
                const std::size_t kind = random.below(kinds);
                ++requested;
                const std::uint64_t at = ++clock;
                if (!waiting[kind].request()) {
                    ++merged;
                    lastNeedingRun[kind] = at;
                    continue;
                }
                if (random.below(8) == 0) { // refused: its caller is told so, no run owed
                    waiting[kind].withdraw();
                    continue;
                }
                lastNeedingRun[kind] = at;
                mailbox.post([&, kind] {
                    waiting[kind].started();
                    lastRunStart[kind] = ++clock;
                    ++runs;
                });
                if (random.below(16) == 0) std::this_thread::yield();
            }
        });
        for (std::thread& t : producers)
            t.join();
        intake.join();

        // The last offer overall: no offer can follow it, so it must be the one taken last.
        const std::uint64_t finalValue = 0xFFFFFFFFull << 32;
        offerNewest(finalValue);
        // Run after every take and run posted before it: the consumer's own count of the
        // round, when nothing it was owed is missing.
        mailbox.post([&] {
            bool complete = lastTaken == finalValue;
            for (std::size_t kind = 0; kind < kinds; ++kind)
                complete = complete && lastRunStart[kind] >= lastNeedingRun[kind];
            if (complete) ++result.completedRounds;
        });
        const std::size_t inUseBefore = budget->claimed();
        if (round % 4 == 0) budget.reset(); // the claims outlive their budget object
        mailbox.stop();
        consumer.join();
        {
            std::lock_guard lock(roundMutex);
            roundDone = true;
        }
        roundEnded.notify_one();
        watchdog.join();

        const std::string at = "round " + std::to_string(round) + ": ";
        if (taken + replaced != offered)
            fault(at + "offered " + std::to_string(offered) + ", taken " + std::to_string(taken) +
                  ", replaced " + std::to_string(replaced));
        if (lastTaken != finalValue) fault(at + "the last hand-over was never taken");
        if (emptyTakes != 0) fault(at + "a take found nothing waiting");
        if (overCapacity != 0) fault(at + "the budget was exceeded");
        if (inUseBefore > capacity) fault(at + "more than the capacity was claimed");
        if (budget && budget->claimed() != 0)
            fault(at + std::to_string(budget->claimed()) + " bytes never came back");
        if (claimed == 0) fault(at + "nothing was ever admitted");
        for (std::size_t kind = 0; kind < kinds; ++kind)
            if (lastNeedingRun[kind] != 0 && lastRunStart[kind] < lastNeedingRun[kind])
                fault(at + "a merged command of kind " + std::to_string(kind) +
                      " never ran after it was asked for");
        result.requested += requested;
        result.merged += merged;
        result.runs += runs;
        result.offered += offered;
        result.taken += taken;
        result.replaced += replaced;
        result.claimed += claimed;
        result.refused += refused;
        ++result.rounds;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return result;
}

} // namespace quillora::test
