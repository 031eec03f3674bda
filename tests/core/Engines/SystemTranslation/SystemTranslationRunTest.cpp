#include "core/Engines/SystemTranslation/SystemTranslationRun.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/MainThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// A translator whose data is missing and whose every call hangs until its stop is requested,
// like a pipeline that stopped answering. It says when a call began and when it saw its stop.
class HangingTranslator final : public SystemTranslator {
public:
    SystemLanguageAvailability availability(const std::string&, const std::string&) const override {
        return SystemLanguageAvailability::supported("apertium-en-es");
    }
    std::vector<SystemLanguageDirection> installedDirections() const override { return {}; }
    std::vector<SystemLanguageDirection> supportedDirections() const override { return {}; }
    void prepare(const std::string&, const std::string&, std::stop_token stop) override {
        hang(stop);
    }
    std::string translate(const std::string&, const std::optional<std::string>&,
                          const std::optional<std::string>&, std::stop_token stop) override {
        hang(stop);
        return "late";
    }

    bool waitUntil(const std::atomic<bool>& flag) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 2s, [&] { return flag.load(); });
    }
    std::atomic<bool> inCall{false};
    std::atomic<bool> sawStop{false};

private:
    void hang(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        inCall = true;
        changed_.notify_all();
        changed_.wait(lock, stop, [] { return false; });
        sawStop = true;
        changed_.notify_all();
        throw CancellationError{};
    }
    std::mutex mutex_;
    std::condition_variable_any changed_;
};

} // namespace

// A view that goes away stops the translator at once, in either step, without the clock moving
// towards the limits; nothing is delivered to the view afterwards.
TEST(SystemTranslationRun, theViewsStopReachesTheTranslatorWhilePreparingAndTranslating) {
    for (const bool preparing : {true, false}) {
        SCOPED_TRACE(preparing ? "preparing" : "translating");
        auto mainThread = std::make_shared<ManualMainThread>();
        ScopedMainThread scoped(mainThread);
        ManualClock clock;
        auto translator = std::make_shared<HangingTranslator>();
        auto alive = std::make_shared<int>(0);
        std::stop_source view;
        const SystemTranslationRun run({translator, nullptr, &clock}, "en", "es", view.get_token(),
                                       alive);
        int delivered = 0;
        if (preparing) {
            run.checkLanguageData(false, [&](SystemTranslationRun::LanguageData) { ++delivered; });
        } else {
            run.translate("Hello",
                          [&](std::optional<std::string>, std::exception_ptr) { ++delivered; });
        }
        // The availability answer comes back to this thread before the preparation starts.
        ASSERT_TRUE(mainThread->runUntil([&] { return translator->inCall.load(); }, 2s));
        ASSERT_TRUE(clock.waitForSleepers(1, 2s)) << "the call runs under its limit";

        view.request_stop();
        EXPECT_TRUE(translator->waitUntil(translator->sawStop)) << "the translator was not told";
        EXPECT_TRUE(BackgroundThreads::waitForAll(2s)) << "a thread still waits for the limit";
        mainThread->runPending();
        EXPECT_EQ(delivered, 0);
        EXPECT_EQ(clock.sleepers(), 0);
    }
}

namespace {

// Answers at once, or throws when its stop came first.
class QuickTranslator final : public SystemTranslator {
public:
    SystemLanguageAvailability availability(const std::string&, const std::string&) const override {
        return SystemLanguageAvailability::installed();
    }
    std::vector<SystemLanguageDirection> installedDirections() const override { return {}; }
    std::vector<SystemLanguageDirection> supportedDirections() const override { return {}; }
    void prepare(const std::string&, const std::string&, std::stop_token) override {}
    std::string translate(const std::string& text, const std::optional<std::string>&,
                          const std::optional<std::string>&, std::stop_token stop) override {
        throwIfCancelled(stop);
        return "«" + text + "»";
    }
};

} // namespace

// The view's stop racing the translator's answer, round after round: a run stopped before its
// answer reaches the interface thread delivers nothing, one left alone delivers its answer
// once, and no thread is left behind either way.
TEST(SystemTranslationRun, aStopRacingTheAnswerNeverDeliversAfterTheStop) {
    auto mainThread = std::make_shared<ManualMainThread>();
    ScopedMainThread scoped(mainThread);
    ManualClock clock;
    auto translator = std::make_shared<QuickTranslator>();
    auto alive = std::make_shared<int>(0);
    constexpr int rounds = 1000;
    for (int round = 0; round < rounds; ++round) {
        std::stop_source view;
        const SystemTranslationRun run({translator, nullptr, &clock}, "en", "es", view.get_token(),
                                       alive);
        int delivered = 0;
        std::optional<std::string> text;
        run.translate("Hi", [&](std::optional<std::string> t, std::exception_ptr) {
            ++delivered;
            text = std::move(t);
        });
        const bool stops = round % 2 == 0;
        if (stops) {
            for (int spin = 0; spin < round % 64; ++spin)
                std::this_thread::yield();
            view.request_stop();
        }
        ASSERT_TRUE(BackgroundThreads::waitForAll(2s)) << "round " << round;
        mainThread->runPending();
        if (stops) {
            ASSERT_EQ(delivered, 0) << "round " << round;
        } else {
            ASSERT_EQ(delivered, 1) << "round " << round;
            ASSERT_EQ(text, "«Hi»");
        }
    }
    EXPECT_EQ(clock.sleepers(), 0);
}
