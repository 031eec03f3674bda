/*
 * Checks that simultaneous calls with equal keys share one run and its result or exception, that
 * different keys run side by side, and that nothing is kept once a run ends. The fixture starts
 * the callers together, holds the running operation open until the log shows that the others have
 * joined, then releases it and collects what each caller got. The merge tests therefore depend on
 * the wording of that log message. Waits inside the operations are bounded, so a failed merge or a
 * serial run shows up as a failed assertion.
 */
#include "core/Caching/TranslationInflight.hpp"
#include "tests/support/MemoryLogSink.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

TranslationCache::Key key(std::string_view text) {
    return TranslationCache::Key(text, "en", "zh-Hans", "cloud.deepl", 0);
}

TranslationResult result(std::string text) {
    return {std::move(text), "cloud.deepl", ProcessingPath::cloud("DeepL"), 0};
}

// What one caller received. Once its thread has ended, exactly one of the two is set: the result
// if run() returned, the error if it threw.
struct Outcome {
    std::optional<TranslationResult> result;
    std::exception_ptr error;
};

class TranslationInflightTest : public ::testing::Test {
protected:
    // Starts `callers` threads that call run() with equal keys at the same moment. Whoever gets
    // in first runs an operation that holds until every other caller has joined it (each join
    // is logged before the joiner waits), then returns body() or throws what body() throws.
    std::vector<Outcome> runTogether(int callers, std::function<TranslationResult()> body) {
        // Each thread counts down and waits for the rest, so the calls reach run() close together.
        std::latch start(callers);
        std::latch operationStarted(1);
        std::promise<void> release;
        // A shared future lets one set_value() release several runs at once, which is needed if
        // merging fails and the operation runs more than once.
        auto released = release.get_future().share();
        auto operation = [&]() -> TranslationResult {
            // Only the first run may count down: taking a latch below zero is undefined behaviour.
            if (calls.fetch_add(1) == 0) operationStarted.count_down();
            // Bounded, so that an implementation that fails to merge cannot hang the test.
            released.wait_for(5s);
            return body();
        };
        // Sized before the threads start, so the references they hold stay valid. Each thread
        // writes only its own element and needs no lock.
        std::vector<Outcome> outcomes(static_cast<std::size_t>(callers));
        std::vector<std::thread> threads;
        for (auto& outcome : outcomes) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                try {
                    outcome.result = inflight.run(key("hello"), operation);
                } catch (...) {
                    // An exception that leaves a thread function ends the process, so it is kept
                    // here for the main thread to examine.
                    outcome.error = std::current_exception();
                }
            });
        }
        operationStarted.wait();
        // The caller that runs the operation does not join, so 16 callers give 15 joins.
        allJoined = waitForJoins(callers - 1);
        // Released even when the joins did not all appear, so that the threads can finish and be
        // joined.
        release.set_value();
        for (auto& t : threads)
            t.join();
        return outcomes;
    }

    // Polls the captured log about every millisecond and counts the join messages. Returns false
    // after five seconds without enough of them, which the tests then see in allJoined.
    bool waitForJoins(int expected) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto records = capture.sink().records();
            auto joins = std::count_if(records.begin(), records.end(), [](const LogRecord& r) {
                return r.message.find("合并到进行中的翻译") != std::string::npos;
            });
            if (joins >= expected) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Declared before inflight, so the capture is in place when inflight is built and is destroyed
    // after it.
    test::ScopedLogCapture capture;
    TranslationInflight inflight;
    // Counts the runs of the operation; atomic because unmerged runs would happen on several
    // threads.
    std::atomic<int> calls{0};
    bool allJoined = false;
};

} // namespace

TEST_F(TranslationInflightTest, equalConcurrentCallsRunTheOperationOnceAndShareItsResult) {
    auto outcomes = runTogether(16, [] { return result("你好"); });
    EXPECT_TRUE(allJoined);
    EXPECT_EQ(calls.load(), 1);
    for (const auto& o : outcomes) {
        EXPECT_FALSE(o.error);
        EXPECT_EQ(o.result, result("你好"));
    }
    EXPECT_EQ(capture.sink().allText().find("hello"), std::string::npos)
        << "the source text never reaches the log";
}

TEST_F(TranslationInflightTest, equalConcurrentCallsShareOneFailureWhichIsNotRemembered) {
    auto outcomes =
        runTogether(16, []() -> TranslationResult { throw std::runtime_error("服务暂时不可用"); });
    EXPECT_TRUE(allJoined);
    EXPECT_EQ(calls.load(), 1);
    // Stops the test here if there is no error, because rethrowing a null exception pointer below
    // would be undefined.
    ASSERT_TRUE(outcomes.front().error);
    for (const auto& o : outcomes) {
        EXPECT_FALSE(o.result);
        EXPECT_EQ(o.error, outcomes.front().error) << "every caller gets the same exception object";
    }
    try {
        std::rethrow_exception(outcomes.front().error);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "服务暂时不可用");
    }

    int retries = 0;
    auto retried = inflight.run(key("hello"), [&] {
        ++retries;
        return result("你好");
    });
    EXPECT_EQ(retries, 1) << "the next call runs its own operation again";
    EXPECT_EQ(retried, result("你好"));
}

TEST_F(TranslationInflightTest, runsTheOperationOnTheCallersThreadAndForgetsFinishedRuns) {
    std::vector<std::thread::id> ranOn;
    auto operation = [&] {
        ranOn.push_back(std::this_thread::get_id());
        // The run number is part of the text, so a remembered first result would show up as a
        // second "你好 1".
        return result("你好 " + std::to_string(ranOn.size()));
    };
    EXPECT_EQ(inflight.run(key("hello"), operation), result("你好 1"));
    EXPECT_EQ(inflight.run(key("hello"), operation), result("你好 2"))
        << "a finished run is not a cache";
    // Both runs must carry this thread's id. This is also why the vector needs no lock.
    EXPECT_EQ(ranOn, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

TEST_F(TranslationInflightTest, callsWithDifferentKeysRunTheirOperationsConcurrently) {
    // Each operation waits for the other to have started: run serially, the first would time out.
    std::promise<void> aStarted, bStarted;
    auto aSeen = aStarted.get_future().share();
    auto bSeen = bStarted.get_future().share();
    // The operation refers to its own promise, which must outlive the thread, but holds a copy of
    // the other's future, so each thread waits on its own object.
    auto meetingOperation = [](std::promise<void>& mine, std::shared_future<void> other) {
        return [&mine, other] {
            mine.set_value();
            bool met = other.wait_for(5s) == std::future_status::ready;
            return result(met ? "together" : "alone");
        };
    };
    std::optional<TranslationResult> a, b;
    std::thread ta([&] { a = inflight.run(key("a"), meetingOperation(aStarted, bSeen)); });
    std::thread tb([&] { b = inflight.run(key("b"), meetingOperation(bStarted, aSeen)); });
    // Joining both threads first makes it valid to read a and b without a lock.
    ta.join();
    tb.join();
    EXPECT_EQ(a, result("together"));
    EXPECT_EQ(b, result("together"));
}
