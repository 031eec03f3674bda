// The shared translation path against small engines: what is cached, what counts as an answer,
// what a stop leaves behind, and the merge of identical one-shot requests.
#include "core/Engines/TranslationRun.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Caching/TranslationInflight.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Metrics/TranslationMetrics.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// Streams its pieces; with a gate, waits before the last one until the gate opens or the
// consumer stops.
class PieceEngine final : public StreamingTranslationEngine {
public:
    // Without a gate the pieces are sent with no wait.
    PieceEngine(std::vector<std::string> pieces, std::shared_ptr<test::Gate> gate = nullptr)
        : pieces_(std::move(pieces)), gate_(std::move(gate)) {}
    std::string id() const override { return "cloud.pieces"; }
    std::string displayName() const override { return "Pieces"; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud("Pieces"); }
    // Ignores the gate and joins the pieces. The counter lets a test prove that a streamed run did
    // not fall back to this method.
    TranslationResult translate(const TranslationRequest&, std::stop_token) const override {
        ++oneShotCalls;
        std::string joined;
        for (const auto& piece : pieces_)
            joined += piece;
        return {joined, id(), processingPath(), 0};
    }
    Stream<std::string> translateStreaming(const TranslationRequest&) const override {
        // Captures copies of the pieces and the gate pointer, so the producer does not depend on
        // the engine object staying alive.
        return launchStream<std::string>(
            [pieces = pieces_, gate = gate_](StreamProducer<std::string>& out) {
                for (std::size_t i = 0; i < pieces.size(); ++i) {
                    // Holds back just the last piece. With {"部分", "的"}, the first goes out at once
                    // and the second waits, which leaves a partial answer for a stop to interrupt.
                    if (gate && i + 1 == pieces.size()) {
                        // Waits in 5 ms steps instead of one long wait, so a cancelled stream ends
                        // even if the gate stays closed.
                        while (!gate->waitOpen(5ms))
                            if (out.isCancelled()) return;
                    }
                    out.push(pieces[i]);
                }
            });
    }
    // Mutable because translate() is const, and atomic so that it can be counted and read from
    // different threads.
    mutable std::atomic<int> oneShotCalls{0};

private:
    std::vector<std::string> pieces_;
    std::shared_ptr<test::Gate> gate_;
};

// Answers after its gate opens, counting its calls.
class SlowEngine final : public TranslationEngine {
public:
    explicit SlowEngine(std::shared_ptr<test::Gate> gate) : gate_(std::move(gate)) {}
    std::string id() const override { return "cloud.slow"; }
    std::string displayName() const override { return "Slow"; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud("Slow"); }
    TranslationResult translate(const TranslationRequest&, std::stop_token) const override {
        // Counted before the wait, so a test can see that the engine has been entered while its
        // answer is still held.
        ++calls;
        // The time limit keeps a test from hanging on a closed gate. The wait's result is not
        // used, so the answer follows either way.
        gate_->waitOpen(5s);
        return {"好", id(), processingPath(), 0};
    }
    mutable std::atomic<int> calls{0};

private:
    std::shared_ptr<test::Gate> gate_;
};

class TranslationRunTest : public testing::Test {
protected:
    // Runs hold pointers to the fixture's members, so background threads should finish before
    // those are destroyed. The wait is bounded at 5000 steps of 2 ms, about ten seconds.
    void TearDown() override {
        for (int i = 0; i < 5000 && BackgroundThreads::running() > 0; ++i)
            std::this_thread::sleep_for(2ms);
    }
    // Makes a new run per call over the same cache, inflight table and metrics, so a later run
    // with the same engine id and text can find what an earlier one stored. The label "标签" differs
    // from the engines' display names, which shows which of the two was used.
    TranslationRun run(const std::string& engineID, const std::string& text = "Hello") {
        return TranslationRun({&cache, &inflight, &metrics, &context, &clock},
                              {text, "en", "zh-Hans", std::nullopt}, engineID, "标签", false);
    }
    // Lets background work end first, so that events recorded there are included.
    std::vector<TranslationMetricEvent> events() {
        for (int i = 0; i < 5000 && BackgroundThreads::running() > 0; ++i)
            std::this_thread::sleep_for(2ms);
        return metrics.recentEvents();
    }

    // Declaration order matters: defaults is built from dir, and metrics from defaults and clock.
    // Members are constructed in this order and destroyed in reverse.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    ManualClock clock;
    TranslationCache cache{64};
    TranslationInflight inflight;
    TranslationMetrics metrics{defaults, clock};
    PromptContext context;
};

} // namespace

TEST_F(TranslationRunTest, aStreamedAnswerReachesTheSinkAndIsCachedUnderTheRunsLabel) {
    auto engine = std::make_shared<PieceEngine>(std::vector<std::string>{"你", "", "好"});
    std::vector<std::string> seen;
    const auto outcome =
        run(engine->id()).run(engine, {}, [&](const std::string& piece) { seen.push_back(piece); });
    // The empty middle piece is not passed to the sink.
    EXPECT_EQ(seen, (std::vector<std::string>{"你", "好"}));
    EXPECT_EQ(outcome.text, "你好");
    EXPECT_EQ(outcome.engineLabel, "标签");
    EXPECT_FALSE(outcome.fromCache);

    const auto hit = run(engine->id()).cached();
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->text, "你好");
    EXPECT_EQ(hit->engineLabel, "标签");
    EXPECT_TRUE(hit->fromCache);
    const auto recorded = events();
    // The run and the cache lookup each leave one event, in that order. A lookup that hits is thus
    // counted too, without the engine being asked.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_TRUE(recorded[0].success && !recorded[0].cacheHit);
    EXPECT_TRUE(recorded[0].ttftMs.has_value());
    EXPECT_TRUE(recorded[1].cacheHit);
    EXPECT_EQ(engine->oneShotCalls, 0);
}

TEST_F(TranslationRunTest, blankAnswersFailAndLeaveNothingInTheCache) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool streamed;
    };
    for (const Case& c : std::vector<Case>{{"blank stream", {" ", "\n"}, true},
                                           {"empty stream", {}, true},
                                           {"blank one-shot", {"  "}, false}}) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_shared<PieceEngine>(c.pieces);
        // An empty sink selects the one-shot path; giving it a function selects streaming.
        TranslationRun::ChunkSink sink;
        if (c.streamed) sink = [](const std::string&) {};
        EXPECT_THROW(run(engine->id()).run(engine, {}, sink), CloudEngineError);
        EXPECT_FALSE(run(engine->id()).cached());
    }
    const auto recorded = events();
    // Three failed runs give three events, although cached() was also called three times: a lookup
    // that misses records nothing.
    ASSERT_EQ(recorded.size(), 3u);
    for (const auto& event : recorded)
        EXPECT_FALSE(event.success);
}

TEST_F(TranslationRunTest, aStopMidStreamKeepsNothingAndCountsNothing) {
    // This gate is not opened in the test, so the stream can end only through the stop request.
    auto gate = test::Gate::make();
    auto engine = std::make_shared<PieceEngine>(std::vector<std::string>{"部分", "的"}, gate);
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    // A non-fatal check, so the join below is reached even if it fails. Leaving the test with the
    // thread still joinable would end the process.
    EXPECT_THROW(run(engine->id()).run(engine, stop.get_token(), [](const std::string&) {}),
                 CancellationError);
    stopper.join();
    EXPECT_FALSE(run(engine->id()).cached()) << "a partial stream was cached as a translation";
    // A cancelled run is recorded neither as a success nor as a failure.
    EXPECT_TRUE(events().empty());
}

TEST_F(TranslationRunTest, identicalOneShotRequestsRunTheEngineOnce) {
    auto gate = test::Gate::make();
    auto engine = std::make_shared<SlowEngine>(gate);
    // Sized in advance, so each thread writes to its own element and needs no lock.
    std::vector<std::string> answers(3);
    std::vector<std::thread> callers;
    std::atomic<int> entered{0};
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&, i] {
            ++entered;
            answers[i] = run(engine->id()).run(engine).text;
        });
    // Waits until the engine is running and the three threads have started. The entered counter
    // rises just before run() is called, so the pause that follows gives late callers time to
    // reach the merge.
    while (engine->calls.load() == 0 || entered.load() < 3)
        std::this_thread::sleep_for(1ms);
    // The engine is held: the late callers can only join the request that runs.
    std::this_thread::sleep_for(200ms);
    gate->open();
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(engine->calls.load(), 1);
    EXPECT_EQ(answers, (std::vector<std::string>{"好", "好", "好"}));
}

TEST_F(TranslationRunTest, aOneShotAnswerIsShownUnderTheRunsLabelAndCachedUnderTheEngineName) {
    auto gate = test::Gate::make();
    // Opened in advance, so the engine answers at once.
    gate->open();
    auto engine = std::make_shared<SlowEngine>(gate);
    const auto outcome = run(engine->id()).run(engine);
    EXPECT_EQ(outcome.engineLabel, "标签");
    const auto hit = run(engine->id()).cached();
    ASSERT_TRUE(hit);
    // The cached entry carries the engine's display name, unlike the streamed case, where the
    // run's own label is stored. Here the label is put on the returned outcome only.
    EXPECT_EQ(hit->engineLabel, "Slow");
}

TEST_F(TranslationRunTest, workOfTheCallersOwnFollowsTheSameRules) {
    // The caller's function takes the place of an engine, so "local.fast" is just an id and needs
    // no engine object behind it.
    const auto outcome = run("local.fast").runWith([](std::stop_token) { return "你好"; });
    EXPECT_EQ(outcome.text, "你好");
    EXPECT_TRUE(run("local.fast").cached());
    // Uses another text, so the "你好" cached above cannot stand in for this blank answer.
    EXPECT_THROW(run("local.fast", "Other").runWith([](std::stop_token) { return " "; }),
                 CloudEngineError);
    EXPECT_FALSE(run("local.fast", "Other").cached());
}
