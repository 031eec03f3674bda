#include "core/Engines/SystemTranslation/HeadlessSystemTranslation.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/Clock.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationRun.hpp"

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

    SystemLanguageAvailability answer = SystemLanguageAvailability::installed();
    std::function<std::string(const std::string&, std::stop_token)> behaviour =
        [](const std::string& text, std::stop_token) { return "译:" + text; };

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
    // The call's limit is the views' own.
    EXPECT_EQ(SystemTranslationRun::translationLimitSeconds, 12u);
    EXPECT_EQ(HeadlessSystemTranslation::operationLimitSeconds, 40u);
    clock.advance(11s);
    EXPECT_EQ(caller.wait_for(20ms), std::future_status::timeout);
    clock.advance(1s);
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
    // One call at a time, as the real translator serves them: a second call waits for the
    // first to give the translator back.
    auto busy = std::make_shared<std::mutex>();
    auto stopped = std::make_shared<std::promise<void>>();
    translator->behaviour = [busy, stopped](const std::string& text,
                                            std::stop_token stop) -> std::string {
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
