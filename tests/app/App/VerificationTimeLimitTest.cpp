// The verifications' own time limit: work that ends in time passes through untouched (its
// value or its error), work still running at the limit is stopped and reported as timed out,
// time spent in a pause (the user's answer to a question) does not count while the time on
// either side of it does, and no round ever hangs, whichever side finishes first.
#include "app/App/VerificationTimeLimit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <stdexcept>

using namespace quillora;
using app::runWithTimeLimit;
using app::TimeLimit;
using namespace std::chrono_literals;

namespace {

TEST(VerificationTimeLimit, workInTimePassesThroughAndLateWorkIsStoppedAsTimedOut) {
    int ran = 0;
    runWithTimeLimit(10s, [&](std::stop_token) { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_THROW(runWithTimeLimit(10s, [](std::stop_token) { throw std::invalid_argument("x"); }),
                 std::invalid_argument);
    const auto start = std::chrono::steady_clock::now();
    try {
        runWithTimeLimit(50ms, [](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            throw std::runtime_error("cancelled");
        });
        ADD_FAILURE() << "expected the time-out";
    } catch (const URLError& e) {
        EXPECT_EQ(e.urlCode(), URLError::Code::timedOut);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(VerificationTimeLimit, thousandsOfRacesBetweenTheWorkAndTheLimitAllEnd) {
    std::mt19937 random(21);
    int finished = 0;
    int timedOut = 0;
    for (int round = 0; round < 2000; ++round) {
        const auto limit = std::chrono::milliseconds(random() % 2);
        const auto work = std::chrono::microseconds(random() % 2000);
        try {
            runWithTimeLimit(limit, [&](std::stop_token stop) {
                const auto end = std::chrono::steady_clock::now() + work;
                while (std::chrono::steady_clock::now() < end)
                    if (stop.stop_requested()) throw std::runtime_error("cancelled");
            });
            ++finished;
        } catch (const URLError& e) {
            EXPECT_EQ(e.urlCode(), URLError::Code::timedOut);
            ++timedOut;
        }
    }
    EXPECT_EQ(finished + timedOut, 2000);
}

TEST(VerificationTimeLimit, aPauseDoesNotCountButTheTimeAroundItDoes) {
    // Paused for four times the limit: still in time.
    {
        TimeLimit limit(250ms);
        bool answered = false;
        EXPECT_NO_THROW(limit.run([&](std::stop_token stop) {
            answered = limit.paused([&] {
                std::this_thread::sleep_for(1000ms);
                return true;
            });
            EXPECT_FALSE(stop.stop_requested());
        }));
        EXPECT_TRUE(answered);
    }
    // Work before and after a pause adds up past the limit.
    {
        TimeLimit limit(200ms);
        try {
            limit.run([&](std::stop_token stop) {
                std::this_thread::sleep_for(150ms);
                limit.paused([] { std::this_thread::sleep_for(300ms); });
                while (!stop.stop_requested())
                    std::this_thread::sleep_for(1ms);
                throw std::runtime_error("cancelled");
            });
            ADD_FAILURE() << "expected the time-out";
        } catch (const URLError& e) {
            EXPECT_EQ(e.urlCode(), URLError::Code::timedOut);
        }
    }
    // A pause that throws still resumes the clock.
    {
        TimeLimit limit(50ms);
        EXPECT_THROW(limit.run([&](std::stop_token stop) {
            try {
                limit.paused([]() -> bool { throw std::invalid_argument("no"); });
            } catch (const std::invalid_argument&) {
            }
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            throw std::runtime_error("cancelled");
        }),
                     URLError);
    }
}

TEST(VerificationTimeLimit, thousandsOfRacesBetweenPausesTheWorkAndTheLimitAllEnd) {
    std::mt19937 random(35);
    int ended = 0;
    for (int round = 0; round < 2000; ++round) {
        TimeLimit limit(std::chrono::milliseconds(random() % 2));
        const auto work = std::chrono::microseconds(random() % 1000);
        const auto pause = std::chrono::microseconds(random() % 1000);
        try {
            limit.run([&](std::stop_token stop) {
                limit.paused([&] { std::this_thread::sleep_for(pause); });
                const auto end = std::chrono::steady_clock::now() + work;
                while (std::chrono::steady_clock::now() < end)
                    if (stop.stop_requested()) throw std::runtime_error("cancelled");
            });
        } catch (const URLError& e) {
            EXPECT_EQ(e.urlCode(), URLError::Code::timedOut);
        }
        ++ended;
    }
    EXPECT_EQ(ended, 2000);
}

} // namespace
