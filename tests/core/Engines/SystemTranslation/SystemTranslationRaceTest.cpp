/*
 * Tests a race between an operation and its time limit, each on its own background thread, in
 * which the first outcome settles the caller's answer. When the limit or the caller's stop wins,
 * the operation's stop token is requested, but the caller does not wait for the operation to end.
 * Time is a ManualClock, so tests that let a limit run out first wait until its thread sleeps on
 * the clock and then advance it. Because an operation can outlive its call, many tests finish by
 * waiting for the background threads.
 */
#include "core/Engines/SystemTranslation/SystemTranslationRace.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Clock.hpp"
#include "core/Errors/DomainError.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// Blocks until its stop token is requested, then reports that it saw the cancellation.
struct CancellationProbe {
    // Guards the flag. The condition variable is the "any" kind because only that one has a wait
    // that takes a stop token.
    std::mutex mutex;
    std::condition_variable_any changed;
    bool cancelled = false;

    // The predicate is always false, so nothing but the stop ends the wait; a token already
    // stopped ends it at once. The returned "late" comes after the race is settled and must never
    // reach a caller.
    std::string waitForStop(std::stop_token stop) {
        std::unique_lock lock(mutex);
        changed.wait(lock, stop, [] { return false; });
        cancelled = true;
        changed.notify_all();
        return "late";
    }
    // Waits in real time, not on the test's clock. The flag stays set, so a cancellation that came
    // before this call is reported without waiting.
    bool sawCancellation(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return cancelled; });
    }
};

} // namespace

TEST(SystemTranslationRace, theOperationThatFinishesFirstAnswersWithoutTheClockMoving) {
    ManualClock clock; // never advanced: an answer that waited for the limit would never come
    EXPECT_EQ(SystemTranslationRace::run(
                  40, [](std::stop_token) { return std::string("hola"); }, clock),
              "hola");

    std::atomic<bool> prepared = false;
    // An operation without a result works too. The call returns only once the operation has
    // finished, so the flag set on the other thread can be read right after it.
    SystemTranslationRace::run(
        20, [&](std::stop_token) { prepared = true; }, clock);
    EXPECT_TRUE(prepared);
}

TEST(SystemTranslationRace, anOperationsOwnErrorReachesTheCallerUnchanged) {
    ManualClock clock;
    try {
        // The lambda names int as its result because a body that only throws would otherwise be
        // deduced as void. Catching the concrete type shows that the error crosses threads without
        // being wrapped.
        SystemTranslationRace::run(
            12, [](std::stop_token) -> int { throw std::out_of_range("no pair"); }, clock);
        FAIL() << "expected the operation's error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "no pair");
    }
}

TEST(SystemTranslationRace, theLimitRunningOutThrowsTheTimeoutAndCancelsTheOperation) {
    ManualClock clock;
    // Shared, and captured by value in the operation, because the operation's thread may still be
    // using the probe after the call has given up on it.
    auto probe = std::make_shared<CancellationProbe>();
    auto caller = std::async(std::launch::async, [&] {
        return SystemTranslationRace::run(
            12, [probe](std::stop_token stop) { return probe->waitForStop(stop); }, clock);
    });
    // The one sleeper is the limit. Advancing before it sleeps could leave it counting 12 s from
    // the later time; from here 11 s must not end the call and 11 + 1 = 12 s must.
    ASSERT_TRUE(clock.waitForSleepers(1, 2s));
    clock.advance(11s);
    EXPECT_EQ(caller.wait_for(20ms), std::future_status::timeout) << "gave up before the limit";
    clock.advance(1s);
    try {
        caller.get();
        FAIL() << "expected the timeout";
    } catch (const SystemTranslationTimeoutError& e) {
        EXPECT_EQ(e.seconds(), 12u);
    }
    EXPECT_TRUE(probe->sawCancellation(2s));
    EXPECT_TRUE(BackgroundThreads::waitForAll(2s));
}

// The caller's own stop (a view that went away) ends the wait long before the limit, and the
// operation is told to stop too, so the translator is free for the next caller; a stop that
// was requested before the call gives up without waiting at all.
TEST(SystemTranslationRace, theCallersStopReachesTheOperationAndEndsTheWaitAtOnce) {
    ManualClock clock;
    for (const bool stoppedBefore : {false, true}) {
        SCOPED_TRACE(stoppedBefore ? "stopped before the call" : "stopped while waiting");
        auto probe = std::make_shared<CancellationProbe>();
        std::stop_source caller;
        if (stoppedBefore) caller.request_stop();
        auto call = std::async(std::launch::async, [&] {
            return SystemTranslationRace::run(
                12, [probe](std::stop_token stop) { return probe->waitForStop(stop); }, clock,
                caller.get_token());
        });
        // Only the round that stops midway can wait for the sleeper; with a stop requested
        // beforehand the limit may never be seen sleeping.
        if (!stoppedBefore) {
            ASSERT_TRUE(clock.waitForSleepers(1, 2s));
            EXPECT_EQ(call.wait_for(20ms), std::future_status::timeout);
            caller.request_stop();
        }
        ASSERT_EQ(call.wait_for(2s), std::future_status::ready) << "the clock never moved";
        EXPECT_THROW(call.get(), CancellationError);
        // Holds in both rounds: even with a stop requested beforehand the operation is started,
        // and it finds its token already stopped.
        EXPECT_TRUE(probe->sawCancellation(2s));
        EXPECT_TRUE(BackgroundThreads::waitForAll(2s));
        EXPECT_EQ(clock.sleepers(), 0) << "the timer ended with the call";
    }
}

// No thread for the operation, or none for its limit: the caller gets the failure to start
// at once instead of a call without a limit, and an operation already started is told to
// stop, so the translator it holds is free again.
TEST(SystemTranslationRace, aThreadThatCannotStartFailsTheCallAndStopsTheOperation) {
    ManualClock clock; // never advanced: only the failure can end the call
    for (const int startsFirst : {0, 1}) {
        SCOPED_TRACE(startsFirst == 0 ? "no operation thread" : "no timer thread");
        // Threads left from an earlier round or test must be gone first, so that the refusal below
        // meets only this call's starts.
        ASSERT_TRUE(BackgroundThreads::waitForAll(5s));
        auto probe = std::make_shared<CancellationProbe>();
        std::future<std::string> call;
        bool answered = false;
        {
            // Lets startsFirst background threads start before refusing: 0 hits the operation's
            // thread, 1 its limit's. The call makes its starts on another thread, so the answer is
            // awaited inside this block, while the refusal is still in force.
            BackgroundThreads::ScopedStartFailure refused(startsFirst);
            call = std::async(std::launch::async, [&] {
                return SystemTranslationRace::run(
                    12, [probe](std::stop_token stop) { return probe->waitForStop(stop); }, clock);
            });
            answered = call.wait_for(10s) == std::future_status::ready;
        }
        if (!answered) clock.advance(12s); // ends a call that was left running
        ASSERT_TRUE(answered) << "the call ran on without its limit";
        try {
            call.get();
            ADD_FAILURE() << "expected the failure to start";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.message(), BackgroundThreads::startFailureMessage);
        }
        // With 0 the operation never ran, so there is no cancellation for the probe to see.
        if (startsFirst == 1) {
            EXPECT_TRUE(probe->sawCancellation(2s)) << "the operation ran on";
        }
        EXPECT_TRUE(BackgroundThreads::waitForAll(2s));
        EXPECT_EQ(clock.sleepers(), 0);
    }
}

TEST(SystemTranslationRace, anOperationThatIgnoresCancellationHasItsLateResultDropped) {
    ManualClock clock;
    auto release = std::make_shared<std::latch>(1);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto caller = std::async(std::launch::async, [&] {
        return SystemTranslationRace::run(
            20,
            [release, finished](std::stop_token) {
                // Waits on the latch alone and ignores its token, so the timeout cannot end it.
                // Its 7 arrives when the caller already has the exception.
                release->wait();
                *finished = true;
                return 7;
            },
            clock);
    });
    ASSERT_TRUE(clock.waitForSleepers(1, 2s));
    clock.advance(20s);
    EXPECT_THROW(caller.get(), SystemTranslationTimeoutError);
    release->count_down(); // the stubborn operation ends after the caller moved on
    // Must come before the flag is read: only when the threads have ended is the operation sure to
    // have passed the latch and set it.
    EXPECT_TRUE(BackgroundThreads::waitForAll(2s));
    EXPECT_TRUE(*finished);
}

TEST(SystemTranslationRace, aZeroLimitGivesUpAtOnceUnlessTheOperationIsDone) {
    ManualClock clock;
    auto probe = std::make_shared<CancellationProbe>();
    // Nobody advances the clock, so the call may block this very thread only because a limit of 0
    // s has run out from the start.
    EXPECT_THROW(SystemTranslationRace::run(
                     0, [probe](std::stop_token stop) { return probe->waitForStop(stop); }, clock),
                 SystemTranslationTimeoutError);
    EXPECT_TRUE(probe->sawCancellation(2s));
}

TEST(SystemTranslationRace, resumingFromBothSidesAtOnceDeliversExactlyOnce) {
    for (int round = 0; round < 500; ++round) {
        std::promise<std::string> continuation;
        // Taken before the promise is moved into the ResumeOnce, after which the local one no
        // longer has a shared state.
        auto answer = continuation.get_future();
        SystemTranslationRace::ResumeOnce<std::string> once(std::move(continuation));
        std::latch start(2);
        bool workDelivered = false;
        bool timerDelivered = false;
        std::thread work([&] {
            // Holds each thread until both have arrived, so that the two resumes really overlap
            // instead of following the order in which the threads were started.
            start.arrive_and_wait();
            workDelivered = once.resumeReturning(std::string("value"));
        });
        std::thread timer([&] {
            start.arrive_and_wait();
            timerDelivered =
                once.resumeThrowing(std::make_exception_ptr(SystemTranslationTimeoutError(12)));
        });
        work.join();
        timer.join();
        // Each resume reports whether it was the one that delivered, so exactly one flag may be
        // true. They are plain bools, readable here because both threads have been joined.
        ASSERT_NE(workDelivered, timerDelivered) << "round " << round;
        if (workDelivered) {
            EXPECT_EQ(answer.get(), "value");
        } else {
            EXPECT_THROW(answer.get(), SystemTranslationTimeoutError);
        }
        // A late resume returns false and leaves the promise alone; setting a promise a second
        // time would throw.
        EXPECT_FALSE(once.resumeReturning(std::string("again")));
    }
}

TEST(SystemTranslationRace, anOperationFinishingJustAsTheLimitPassesStillAnswersOnce) {
    ManualClock clock;
    for (int round = 0; round < 100; ++round) {
        // The operation moves the clock past the limit itself and returns at once: both sides
        // resume at about the same moment.
        try {
            int value = SystemTranslationRace::run(
                3,
                [&clock](std::stop_token) {
                    // Without this wait the clock could move before the limit sleeps on it, and
                    // the 3 s would not end the limit, so there would be no race.
                    clock.waitForSleepers(1, 2s);
                    clock.advance(3s);
                    return 42;
                },
                clock);
            // Either side may win a round. What fails the test is a wrong value, a different
            // exception or a call that never returns.
            EXPECT_EQ(value, 42);
        } catch (const SystemTranslationTimeoutError& e) {
            EXPECT_EQ(e.seconds(), 3u);
        }
    }
    // The operation holds the clock by reference and may still be running after a timeout won, so
    // its thread has to end before the clock goes out of scope.
    EXPECT_TRUE(BackgroundThreads::waitForAll(2s));
}

TEST(SystemTranslationTimeoutError, describesTheLimitAsDigitsFollowedByS) {
    SystemTranslationTimeoutError error(12);
    EXPECT_EQ(error.description(), "System Translation timed out after 12s");
    EXPECT_STREQ(error.what(), "System Translation timed out after 12s");
    EXPECT_EQ(SystemTranslationTimeoutError(40).seconds(), 40u);
}
