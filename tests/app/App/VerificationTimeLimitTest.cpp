// The verifications' own time limit: work that ends in time passes through untouched (its
// value or its error), work still running at the limit is stopped and reported as timed out,
// and no round ever hangs, whichever side finishes first.
#include "app/App/VerificationTimeLimit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <stdexcept>

using namespace quillora;
using app::runWithTimeLimit;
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

} // namespace
