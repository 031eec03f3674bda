/*
 * Checks how capture strategies are tried in turn: the first non-blank answer is trimmed, labelled
 * with its provider's method and returned, and the rest are left alone. No answer, blank text, an
 * exception or a missing function leads on to the next provider. A stop request instead ends the
 * whole capture with a CancellationError, whether it comes before the first strategy, during one
 * or from another thread. The providers are lambdas with fixed behaviour that record whether they
 * ran, so the tests can check both the result and how far the search went.
 */
#include "core/Capture/TextCaptureCoordinator.hpp"

#include "core/Base/Cancellation.hpp"
#include "tests/support/MemoryLogSink.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace quillora;

namespace {

// The shell's three strategies, each answering a fixed value and recording that it ran.
struct Strategies {
    // Methods in the order in which their strategies were called.
    std::vector<CaptureMethod> ran;

    // Gives answer i the i-th capture method, starting over when the methods run out. The lambdas
    // keep a pointer to this object, so it must outlive every use of the providers.
    std::vector<CaptureProvider> answering(std::vector<std::optional<std::string>> answers) {
        std::vector<CaptureProvider> providers;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const CaptureMethod method = allCaptureMethods[i % allCaptureMethods.size()];
            providers.push_back({method, [this, method, answer = answers[i]](std::stop_token) {
                                     ran.push_back(method);
                                     return answer;
                                 }});
        }
        return providers;
    }
};

} // namespace

TEST(CaptureMethod, rawValuesRoundTripAndUnknownIsAbsent) {
    for (CaptureMethod m : allCaptureMethods)
        EXPECT_EQ(captureMethodFromRaw(toRaw(m)), m);
    EXPECT_EQ(toRaw(CaptureMethod::accessibility), "accessibility");
    EXPECT_EQ(toRaw(CaptureMethod::appleScript), "appleScript");
    EXPECT_EQ(toRaw(CaptureMethod::clipboardSimulated), "clipboardSimulated");
    EXPECT_EQ(label(CaptureMethod::clipboardSimulated), "模拟复制");
    // The lookup is case-sensitive: the raw value starts with a small "a".
    EXPECT_EQ(captureMethodFromRaw("Accessibility"), std::nullopt);
    EXPECT_EQ(captureMethodFromRaw(""), std::nullopt);
}

TEST(TextCaptureCoordinator, firstNonBlankAnswerWinsTrimmedAndLaterStrategiesNeverRun) {
    using A = std::optional<std::string>;
    // strategiesRun includes the one that answered; when none does, it equals the number of
    // answers.
    struct Case {
        std::vector<A> answers;
        std::optional<CapturedText> expected;
        std::size_t strategiesRun;
    };
    // In the first case " \n" is blank after trimming, so the search goes on; "hello" wins, two
    // strategies have run, and "never" is not asked for.
    const std::vector<Case> cases = {
        {{A{" \n"}, A{"hello"}, A{"never"}}, CapturedText{"hello", CaptureMethod::appleScript}, 2},
        {{A{"first"}, A{"second"}, A{"third"}},
         CapturedText{"first", CaptureMethod::accessibility},
         1},
        {{std::nullopt, std::nullopt, A{"  copied\t"}},
         CapturedText{"copied", CaptureMethod::clipboardSimulated},
         3},
        {{A{" a b "}}, CapturedText{"a b", CaptureMethod::accessibility}, 1},
        // Inner line breaks and spaces stay as captured; only the ends are trimmed.
        {{A{"\n  第一行\n\n  第二行 \t\r\n"}},
         CapturedText{"第一行\n\n  第二行", CaptureMethod::accessibility},
         1},
        // Ideographic and no-break spaces are white space too.
        {{A{"\u3000\u00a0"}, A{"\u3000你好\u3000"}},
         CapturedText{"你好", CaptureMethod::appleScript},
         2},
        {{std::nullopt, A{""}, A{" \t\r\n "}}, std::nullopt, 3},
        {{}, std::nullopt, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Strategies strategies;
        const auto providers = strategies.answering(cases[i].answers);
        EXPECT_EQ(TextCaptureCoordinator().capture(providers), cases[i].expected) << "case " << i;
        EXPECT_EQ(strategies.ran.size(), cases[i].strategiesRun) << "case " << i;
        // What ran must be the beginning of the provider list, in the same order, with nothing
        // skipped.
        for (std::size_t k = 0; k < strategies.ran.size(); ++k)
            EXPECT_EQ(strategies.ran[k], providers[k].method) << "case " << i << " order";
    }
}

TEST(TextCaptureCoordinator, methodComesFromTheProviderNotItsPosition) {
    // Both providers carry the method that comes third in the usual order. If the position
    // decided, the answer of the second would be labelled appleScript.
    const std::vector<CaptureProvider> providers = {
        {CaptureMethod::clipboardSimulated,
         [](std::stop_token) { return std::optional<std::string>(); }},
        {CaptureMethod::clipboardSimulated,
         [](std::stop_token) { return std::optional<std::string>("x"); }},
    };
    EXPECT_EQ(TextCaptureCoordinator().capture(providers),
              (CapturedText{"x", CaptureMethod::clipboardSimulated}));
}

TEST(TextCaptureCoordinator, throwingStrategyFallsThroughToTheNextAndIsLogged) {
    // Set up before the capture so that the failure message lands in this sink.
    test::ScopedLogCapture log;
    bool lastRan = false;
    const std::vector<CaptureProvider> providers = {
        {CaptureMethod::accessibility,
         [](std::stop_token) -> std::optional<std::string> {
             throw std::runtime_error("选中的秘密文字");
         }},
        {CaptureMethod::appleScript, {}}, // no function given: counts as nothing found
        {CaptureMethod::clipboardSimulated,
         [&](std::stop_token) -> std::optional<std::string> {
             lastRan = true;
             return "copied";
         }},
    };
    EXPECT_EQ(TextCaptureCoordinator().capture(providers),
              (CapturedText{"copied", CaptureMethod::clipboardSimulated}));
    EXPECT_TRUE(lastRan);
    const std::string text = log.sink().allText();
    // The log must name the method that failed, but not repeat what its exception said.
    EXPECT_NE(text.find("accessibility"), std::string::npos) << text;
    EXPECT_EQ(text.find("选中的秘密文字"), std::string::npos)
        << "a strategy's message may quote the selection";
}

TEST(TextCaptureCoordinator, cancelledBeforeStartRunsNoStrategy) {
    Strategies strategies;
    // This strategy would succeed if it were called, so only a check made before the first call
    // can produce the exception.
    const auto providers = strategies.answering({"text"});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(TextCaptureCoordinator().capture(providers, stop.get_token()), CancellationError);
    EXPECT_TRUE(strategies.ran.empty());
}

TEST(TextCaptureCoordinator, cancellationDuringAStrategyIsNotReportedAsNothingCaptured) {
    // Whether the strategy notices the stop and answers nothing or throws, the caller must get
    // a cancellation, not "no selection" (which would open an empty translator).
    for (bool strategyThrows : {false, true}) {
        // A new source for each round, because a stop request cannot be taken back.
        std::stop_source stop;
        bool laterRan = false;
        const std::vector<CaptureProvider> providers = {
            {CaptureMethod::accessibility,
             [&](std::stop_token token) -> std::optional<std::string> {
                 // Requesting the stop from inside the strategy places the cancellation in the
                 // middle of its run without any timing.
                 stop.request_stop();
                 // This exception has to reach the caller, unlike an ordinary strategy failure,
                 // which would move on to the next provider.
                 if (strategyThrows) throwIfCancelled(token);
                 return std::nullopt;
             }},
            {CaptureMethod::clipboardSimulated,
             [&](std::stop_token) -> std::optional<std::string> {
                 laterRan = true;
                 return "copied";
             }},
        };
        EXPECT_THROW(TextCaptureCoordinator().capture(providers, stop.get_token()),
                     CancellationError)
            << "throws=" << strategyThrows;
        EXPECT_FALSE(laterRan) << "throws=" << strategyThrows;
    }
}

TEST(TextCaptureCoordinator, lastStrategyCancelledStillThrows) {
    std::stop_source stop;
    const std::vector<CaptureProvider> providers = {
        {CaptureMethod::clipboardSimulated,
         [&](std::stop_token) -> std::optional<std::string> {
             // No strategy follows, so a check made only before each call would miss this stop and
             // report that nothing was found. The stop has to be checked after the last strategy
             // as well.
             stop.request_stop();
             return std::nullopt;
         }},
    };
    EXPECT_THROW(TextCaptureCoordinator().capture(providers, stop.get_token()), CancellationError);
}

TEST(TextCaptureCoordinator, blockingStrategyIsStoppedFromAnotherThread) {
    // A simulated copy waits for the clipboard; the caller's thread stops it through the token.
    std::latch started(1);
    std::mutex mutex;
    // The _any variant is the one whose wait accepts a stop token.
    std::condition_variable_any wake;
    const std::vector<CaptureProvider> providers = {
        {CaptureMethod::clipboardSimulated,
         [&](std::stop_token token) -> std::optional<std::string> {
             // Signalled before the wait begins, so the stop may arrive first. The wait looks at
             // the token itself, so such an early request is not lost.
             started.count_down();
             std::unique_lock lock(mutex);
             // The predicate is constantly false, so only a stop request can end this wait.
             wake.wait(lock, token, [] { return false; }); // the clipboard never changes
             return std::nullopt;
         }},
    };
    // A plain bool is enough, because it is read only after the worker has been joined.
    bool cancelled = false;
    // The jthread passes in its own token, so worker.request_stop() reaches the strategy by way of
    // the coordinator.
    std::jthread worker([&](std::stop_token token) {
        try {
            TextCaptureCoordinator().capture(providers, token);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    // Waits until the strategy is running; otherwise the stop could come before the capture
    // starts, which is a different case.
    started.wait();
    worker.request_stop();
    worker.join();
    EXPECT_TRUE(cancelled);
}
