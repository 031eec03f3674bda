#include "core/Engines/SystemTranslation/HeadlessSystemTranslation.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/Clock.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationTimeoutError.hpp"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// A translator that records what it was asked and answers as the test says.
class FakeTranslator : public SystemTranslator {
public:
    struct Call {
        std::string text;
        std::optional<std::string> source;
        std::optional<std::string> target;
    };

    using Behaviour = std::function<std::string(const std::string&, std::stop_token)>;

    SystemLanguageAvailability answer = SystemLanguageAvailability::installed();
    Behaviour behaviour = [](const std::string& text, std::stop_token) { return "译:" + text; };

    SystemLanguageAvailability availability(const std::string& source,
                                            const std::string& target) const override {
        std::lock_guard lock(mutex_);
        availabilityAsked.push_back({source, target});
        return answer;
    }
    std::vector<SystemLanguageDirection> installedDirections() const override { return {}; }
    std::vector<SystemLanguageDirection> supportedDirections() const override { return {}; }
    void prepare(const std::string&, const std::string&, std::stop_token) override {}
    std::string translate(const std::string& text, const std::optional<std::string>& source,
                          const std::optional<std::string>& target, std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            calls.push_back({text, source, target});
        }
        return behaviour(text, stop);
    }

    std::vector<Call> callsSoFar() const {
        std::lock_guard lock(mutex_);
        return calls;
    }

    mutable std::vector<SystemLanguageDirection> availabilityAsked;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls;
};

HeadlessSystemTranslation::SourceResolver answering(std::optional<std::string> code) {
    return [code](const std::string&, const std::string&, const std::string&) { return code; };
}

// One call at a time, as the real translator serves them: a call waits for the one before to
// give the translator back, and fails when it does not within two seconds. "hang" holds it
// until its stop, which `stopped` reports; any other text is translated at once.
FakeTranslator::Behaviour oneAtATime(std::shared_ptr<std::promise<void>> stopped) {
    auto busy = std::make_shared<std::mutex>();
    return [busy, stopped](const std::string& text, std::stop_token stop) -> std::string {
        // (Tried in steps rather than with a timed lock, which ThreadSanitizer cannot follow.)
        std::unique_lock held(*busy, std::try_to_lock);
        for (int i = 0; i < 2000 && !held.owns_lock(); ++i) {
            std::this_thread::sleep_for(1ms);
            held.try_lock();
        }
        if (!held.owns_lock()) throw std::runtime_error("translator still busy");
        if (text != "hang") return "译:" + text;
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        stopped->set_value();
        throw CancellationError{};
    };
}

// A clock on which sleeps of `endless` never run out (only their stop ends them), so that a
// test can tell the outer limit from the inner one.
class ClockWithoutOneLimit final : public Clock {
public:
    ClockWithoutOneLimit(ManualClock& clock, std::chrono::seconds endless)
        : clock_(clock), endless_(endless) {}
    WallTime now() const override { return clock_.now(); }
    Instant monotonicNow() const override { return clock_.monotonicNow(); }
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token token) override {
        if (duration == endless_) duration = std::chrono::hours(24 * 365 * 100);
        return clock_.sleepFor(duration, std::move(token));
    }

private:
    ManualClock& clock_;
    std::chrono::nanoseconds endless_;
};

// Waits (real time) for a call's answer; when it does not come, moves the clock far enough to
// end the call, so that a failing test still ends.
template <class T> bool answered(std::future<T>& call, ManualClock& clock) {
    if (call.wait_for(10s) == std::future_status::ready) return true;
    clock.advance(std::chrono::hours(24 * 365 * 200));
    return false;
}

} // namespace

TEST(HeadlessSystemTranslation, translatesAnInstalledDirectionWithTheResolvedSource) {
    auto translator = std::make_shared<FakeTranslator>();
    std::vector<std::string> resolverArgs;
    HeadlessSystemTranslation headless(
        translator,
        [&](const std::string& text, const std::string& source,
            const std::string& target) -> std::optional<std::string> {
            resolverArgs = {text, source, target};
            return "en";
        });
    EXPECT_EQ(headless.translate("I have a dog.", "auto", "es"), "译:I have a dog.");
    EXPECT_EQ(resolverArgs, (std::vector<std::string>{"I have a dog.", "auto", "es"}));
    ASSERT_EQ(translator->availabilityAsked.size(), 1u);
    EXPECT_EQ(translator->availabilityAsked[0], (SystemLanguageDirection{"en", "es"}));
    auto calls = translator->callsSoFar();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].source, "en");
    EXPECT_EQ(calls[0].target, "es");
}

TEST(HeadlessSystemTranslation, aMissingOrUnsupportedDirectionFailsAtOnceWithItsWording) {
    struct Case {
        SystemLanguageAvailability availability;
        std::string message;
    };
    const Case cases[] = {
        {SystemLanguageAvailability::supported("apertium-fr-es"),
         "所需语言包未安装——请先安装 apertium-fr-es（在终端运行 sudo apt install apertium-fr-es）"},
        {SystemLanguageAvailability::unsupported(),
         "本地系统翻译不支持该语言方向——请换目标语言或切换引擎"},
    };
    for (const auto& c : cases) {
        auto translator = std::make_shared<FakeTranslator>();
        translator->answer = c.availability;
        HeadlessSystemTranslation headless(translator, answering("fr"));
        try {
            headless.translate("Bonjour", "auto", "es");
            ADD_FAILURE() << "expected a failure for " << c.message;
        } catch (const HeadlessSystemTranslation::Failure& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_STREQ(e.what(), c.message.c_str());
        }
        EXPECT_TRUE(translator->callsSoFar().empty())
            << "the translator must not run for " << c.message;
    }
}

TEST(HeadlessSystemTranslation, anAbsentOrAutoLanguageSkipsTheAvailabilityCheck) {
    struct Case {
        std::optional<std::string> resolvedSource;
        std::string target;
        std::optional<std::string> expectedSource;
        std::optional<std::string> expectedTarget;
    };
    const Case cases[] = {
        {std::nullopt, "es", std::nullopt, "es"},
        {"auto", "es", std::nullopt, "es"},
        {"en", "auto", "en", std::nullopt},
    };
    for (const auto& c : cases) {
        auto translator = std::make_shared<FakeTranslator>();
        translator->answer = SystemLanguageAvailability::unsupported(); // would fail if asked
        HeadlessSystemTranslation headless(translator, answering(c.resolvedSource));
        EXPECT_EQ(headless.translate("123", "auto", c.target), "译:123");
        EXPECT_TRUE(translator->availabilityAsked.empty());
        auto calls = translator->callsSoFar();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].source, c.expectedSource);
        EXPECT_EQ(calls[0].target, c.expectedTarget);
    }
}

TEST(HeadlessSystemTranslation,
     aTranslatorThatHangsIsCancelledAfterTwelveSecondsWithTheTimeoutWording) {
    ManualClock clock;
    auto translator = std::make_shared<FakeTranslator>();
    auto cancelled = std::make_shared<std::promise<void>>();
    translator->behaviour = [cancelled](const std::string&, std::stop_token stop) -> std::string {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        cancelled->set_value();
        throw std::runtime_error("stopped");
    };
    HeadlessSystemTranslation headless(translator, answering("en"), clock);
    auto caller =
        std::async(std::launch::async, [&] { return headless.translate("Hello", "auto", "es"); });

    ASSERT_TRUE(clock.waitForSleepers(2, 2s)); // the whole-operation limit and the call's limit
    clock.advance(11s);
    EXPECT_EQ(caller.wait_for(20ms), std::future_status::timeout) << "gave up before 12 s";
    clock.advance(1s);
    ASSERT_TRUE(answered(caller, clock)) << "no answer at 12 s";
    try {
        caller.get();
        FAIL() << "expected the timeout failure";
    } catch (const HeadlessSystemTranslation::Failure& e) {
        EXPECT_EQ(e.message(), "本地系统翻译响应超时，请重试");
    }
    EXPECT_EQ(cancelled->get_future().wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(BackgroundThreads::waitForAll(2s));
}

// The caller that leaves (or whose call timed out) stops the translator at once; the next
// request does not wait behind the abandoned one until its limit.
TEST(HeadlessSystemTranslation, theCallersStopEndsAHangingTranslationAtOnceAndFreesTheTranslator) {
    ManualClock clock; // never advanced: only the stop can end the first call
    auto translator = std::make_shared<FakeTranslator>();
    auto stopped = std::make_shared<std::promise<void>>();
    translator->behaviour = oneAtATime(stopped);
    HeadlessSystemTranslation headless(translator, answering("en"), clock);
    std::stop_source caller;
    auto first = std::async(std::launch::async, [&] {
        return headless.translate("hang", "auto", "es", caller.get_token());
    });
    ASSERT_TRUE(clock.waitForSleepers(2, 2s));
    EXPECT_EQ(first.wait_for(20ms), std::future_status::timeout);

    caller.request_stop();
    ASSERT_EQ(first.wait_for(2s), std::future_status::ready) << "the stop did not end the call";
    EXPECT_THROW(first.get(), CancellationError);
    EXPECT_EQ(stopped->get_future().wait_for(2s), std::future_status::ready)
        << "the translator was not told to stop";

    EXPECT_EQ(headless.translate("next", "auto", "es"), "译:next");
    EXPECT_TRUE(BackgroundThreads::waitForAll(2s));
}

// A translation whose own limit never ends it (here: a clock on which 12 seconds never pass)
// still ends at 40 seconds for the whole operation, and the translator is told to stop then,
// so the next request finds it free.
TEST(HeadlessSystemTranslation, theWholeOperationGivesUpAtFortySecondsAndStopsTheTranslator) {
    ManualClock manual;
    ClockWithoutOneLimit clock(manual, 12s);
    auto translator = std::make_shared<FakeTranslator>();
    auto stopped = std::make_shared<std::promise<void>>();
    translator->behaviour = oneAtATime(stopped);
    HeadlessSystemTranslation headless(translator, answering("en"), clock);
    auto caller =
        std::async(std::launch::async, [&] { return headless.translate("hang", "auto", "es"); });

    ASSERT_TRUE(manual.waitForSleepers(2, 2s));
    manual.advance(39s);
    EXPECT_EQ(caller.wait_for(20ms), std::future_status::timeout) << "gave up before 40 s";
    manual.advance(1s);
    ASSERT_TRUE(answered(caller, manual)) << "no answer at 40 s";
    try {
        caller.get();
        FAIL() << "expected the operation's timeout";
    } catch (const SystemTranslationTimeoutError& e) {
        EXPECT_EQ(e.seconds(), 40u);
    }
    const bool translatorStopped = stopped->get_future().wait_for(2s) == std::future_status::ready;
    EXPECT_TRUE(translatorStopped) << "the translator was not told to stop";
    if (!translatorStopped) manual.advance(std::chrono::hours(24 * 365 * 200)); // end it anyway
    EXPECT_EQ(headless.translate("next", "auto", "es"), "译:next");
    EXPECT_TRUE(BackgroundThreads::waitForAll(2s));
    EXPECT_EQ(manual.sleepers(), 0);
}

// The call starts four threads (the operation and its limit, the translator's call and its
// limit); whichever of the later ones the system refuses, the caller gets the failure to start
// at once rather than a call left without a limit, and the translator is free afterwards.
TEST(HeadlessSystemTranslation, aThreadThatCannotStartFailsTheCallAndLeavesTheTranslatorFree) {
    ManualClock clock; // never advanced: only the failure can end the call
    for (const int startsFirst : {1, 2, 3}) {
        SCOPED_TRACE("starts before the refusal: " + std::to_string(startsFirst));
        ASSERT_TRUE(BackgroundThreads::waitForAll(5s));
        auto translator = std::make_shared<FakeTranslator>();
        translator->behaviour = oneAtATime(std::make_shared<std::promise<void>>());
        HeadlessSystemTranslation headless(translator, answering("en"), clock);
        std::future<std::string> caller;
        bool ended = false;
        {
            BackgroundThreads::ScopedStartFailure refused(startsFirst);
            caller = std::async(std::launch::async,
                                [&] { return headless.translate("hang", "auto", "es"); });
            ended = answered(caller, clock);
        }
        ASSERT_TRUE(ended) << "the call ran on without its limit";
        try {
            caller.get();
            ADD_FAILURE() << "expected the failure to start";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.message(), BackgroundThreads::startFailureMessage);
        }
        EXPECT_EQ(headless.translate("next", "auto", "es"), "译:next");
        EXPECT_TRUE(BackgroundThreads::waitForAll(2s));
        EXPECT_EQ(clock.sleepers(), 0);
    }
}

TEST(HeadlessSystemTranslation, theTranslatorsOwnErrorPassesThroughUnchanged) {
    auto translator = std::make_shared<FakeTranslator>();
    translator->behaviour = [](const std::string&, std::stop_token) -> std::string {
        throw SystemTranslationError::translatorDied();
    };
    HeadlessSystemTranslation headless(translator, answering("en"));
    try {
        headless.translate("Hello", "auto", "es");
        FAIL() << "expected the translator's error";
    } catch (const SystemTranslationError& e) {
        EXPECT_EQ(e.kind(), SystemTranslationError::Kind::translatorFailed);
        EXPECT_EQ(e.message(), SystemTranslationError::translatorDied().message());
    }
}

TEST(HeadlessSystemTranslation, detectsAnAutoSourceWithTheSourceLanguageDetectorByDefault) {
    auto translator = std::make_shared<FakeTranslator>();
    HeadlessSystemTranslation headless(translator);
    headless.translate("The weather is lovely today.", "auto", "es");
    ASSERT_EQ(translator->availabilityAsked.size(), 1u);
    EXPECT_EQ(translator->availabilityAsked[0], (SystemLanguageDirection{"en", "es"}));
    headless.translate("Hola", "es", "en");
    EXPECT_EQ(translator->availabilityAsked.back(), (SystemLanguageDirection{"es", "en"}))
        << "a set source stays";
}
