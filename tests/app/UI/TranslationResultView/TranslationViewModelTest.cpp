/*
 * Runs view models through their engine driver against a loopback HTTP server, hand-held fake
 * engines and the real on-device translator, then checks what was published, cached, sent over the
 * wire and measured. A test scripts the replies first, starts a run with `show`, spins the event
 * loop until the status leaves translating, and compares the recorded lists as wholes. The cache,
 * metrics and manual clock belong to the fixture, so every view model within one test shares them.
 * Tests that run several cases therefore clear the cache or count metrics from an earlier mark
 * where leftovers would matter.
 */
#include "tests/app/UI/TranslationResultView/TranslationRunFixture.hpp"

#include "app/Platform/EngineManager.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/DeepLEngine.hpp"
#include "core/Engines/OpenAICompatibleEngine.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "tests/support/HeldSecretStore.hpp"
#include "tests/support/MemoryLogSink.hpp"

#include <nlohmann/json.hpp>

using namespace quillora;
using namespace quillora::test;

namespace {

// The brace depth decides the JSON shape: a list of string-first pairs becomes an object, and the
// extra level around it an array. The result is
// {"translations":[{"detected_source_language":"EN","text":"..."}]}.
std::string deeplReply(const std::string& text) {
    return nlohmann::json{{"translations", {{{"detected_source_language", "EN"}, {"text", text}}}}}
        .dump();
}

// Builds the payload of one stream event. delta(" un") gives {"choices":[{"delta":{"content":"
// un"}}]}, so the leading space reaches the engine as part of the chunk.
std::string delta(const std::string& content) {
    return nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump();
}

class EngineRunTest : public TranslationRunFixture {
protected:
    void SetUp() override {
        TranslationRunFixture::SetUp();
        // The fallback lands on the real on-device translator (English→Spanish is installed).
        translator = sharedApertium();
    }

    // Takes the bare server address, and its requests arrive at /v2/translate. The key comes from
    // a callback, so these tests need no keyring.
    EnginePtr deepl() {
        return std::make_shared<DeepLEngine>(
            "cloud.deepl", server.baseURL(), [] { return std::optional<std::string>("k:fx"); },
            NetworkService::session());
    }
    // The base address already ends in /v1, which is why replies for this engine are scripted at
    // /v1/chat/completions.
    EnginePtr openai() {
        return std::make_shared<OpenAICompatibleEngine>(
            "cloud.openai", "OpenAI", server.url("/v1"), "gpt-4o-mini",
            [] { return std::optional<std::string>("sk-test"); }, NetworkService::session());
    }

    // A view model for `engine` as the shell builds it, with a driver that has started.
    struct Shown {
        // Declared before `run` because members are destroyed in reverse order: the driver holds a
        // plain pointer to the view model and has to go first.
        std::unique_ptr<TranslationViewModel> vm;
        std::unique_ptr<EngineDrivenRun> run;
        // The callbacks installed by `watch` capture the address of this member, so a `Shown` has
        // to stay where it was built.
        Published published;
    };
    std::unique_ptr<Shown> show(EnginePtr engine, std::string text = "I have a dog.",
                                std::string source = "en", std::string target = "es") {
        // Allocated on the heap so that handing the result to the caller moves only the pointer,
        // while the addresses held by the recorder and the driver stay valid.
        auto shown = std::make_unique<Shown>();
        shown->vm = viewModel(std::move(text), Mode::withEngine(engine), std::move(source),
                              std::move(target));
        // The id is set separately from the mode. It forms the middle part of the task id, as in
        // "#cloud.a#0".
        shown->vm->setCurrentEngineID(engine->id());
        // The recorder is attached before the driver starts; otherwise something published during
        // `start` would be missing from the lists.
        shown->published.watch(*shown->vm);
        shown->run = std::make_unique<EngineDrivenRun>(shown->vm.get());
        shown->run->start();
        return shown;
    }

    // One server per test, so request counts start at zero. As a member of the derived fixture it
    // is destroyed before the base's objects, and after TearDown has waited for background work.
    LoopbackServer server;
};

// The part of a metric event that stays the same from run to run. Leaving out the timings lets
// whole lists be compared with ==.
struct MetricSeen {
    std::string engineID;
    bool cacheHit;
    bool success;
    bool operator==(const MetricSeen&) const = default;
};

// Reduces events to comparable rows in engine id order, so expected lists must be written in that
// order too: "cloud.deepl" before "local.fast".
std::vector<MetricSeen> seen(const std::vector<TranslationMetricEvent>& events) {
    std::vector<MetricSeen> out;
    for (const auto& e : events)
        out.push_back({e.engineID, e.cacheHit, e.success});
    // Metrics are recorded off the interface thread, so the arrival order of a failed cloud call
    // and its fallback is not relied on. Rows with equal ids have no fixed order between them;
    // where a test expects two such rows, they are identical.
    std::sort(out.begin(), out.end(),
              [](const MetricSeen& a, const MetricSeen& b) { return a.engineID < b.engineID; });
    return out;
}

} // namespace

// What the user sees for each outcome of a cloud run against the service's wire protocol:
// the status sequence, every published text, label, notice, advice, the finish report and
// the metrics. Failures that the policy turns into a fallback end on the real on-device
// translator.
TEST_F(EngineRunTest, publishesEachOutcomeOfACloudRun) {
    using Finished = Published::Finished;
    // The on-device result ends in a full stop and the scripted cloud replies do not, so the text
    // alone tells which engine produced it.
    const std::string spanish = "Tengo un perro.";
    // The last field is the status read inside the finish callback: "done" there means the status
    // was already set when the result was reported.
    const Finished onDevice{spanish, "local.fast", "本地 · 系统翻译", true, "done"};
    struct Case {
        const char* name;
        // Selects both the engine and the path the reply is queued under, so the two cannot
        // disagree.
        bool streaming;
        Reply reply;
        // Only changes are recorded. The initial translating status never appears, and a fallback
        // must not show an intermediate failure, so each case expects one entry.
        std::vector<std::string> statuses;
        // Each entry is the whole text so far, not the chunk: "Tengo" followed by " un" is
        // recorded as "Tengo", "Tengo un".
        std::vector<std::string> texts;
        std::string label;
        std::optional<std::string> notice;
        std::optional<FriendlyErrorAdvice> advice;
        std::vector<Finished> finished;
        // One row per engine tried, so a fallback gives two: the failed cloud call and the
        // successful local one.
        std::vector<MetricSeen> metrics;
    };
    const std::vector<Case> cases = {
        {"one-shot answer",
         false,
         Reply::json(200, deeplReply("Tengo un perro")),
         {"done"},
         {"Tengo un perro"},
         "DeepL",
         std::nullopt,
         std::nullopt,
         {{"Tengo un perro", "cloud.deepl", "DeepL", false, "done"}},
         {{"cloud.deepl", false, true}}},
        {"streamed answer",
         true,
         Reply::sse({delta("Tengo"), delta(" un"), delta(" perro"), "[DONE]"}),
         {"done"},
         {"Tengo", "Tengo un", "Tengo un perro"},
         "OpenAI",
         std::nullopt,
         std::nullopt,
         {{"Tengo un perro", "cloud.openai", "OpenAI", false, "done"}},
         {{"cloud.openai", false, true}}},
        {"refused key shows the advice",
         false,
         Reply::json(403, "{}"),
         {"failed: 「DeepL」的 API Key 无效或没有权限（403）"},
         {},
         "DeepL",
         std::nullopt,
         FriendlyErrorAdvice{"「DeepL」的 API Key 无效或没有权限（403）",
                             FriendlyErrorAdvice::Action::openSettings, "去设置"},
         {},
         {{"cloud.deepl", false, false}}},
        {"service failure falls back with the notice",
         false,
         Reply::text(503, "down"),
         {"done"},
         {spanish},
         "本地 · 系统翻译",
         "「DeepL」暂不可用，已用本地引擎翻译",
         std::nullopt,
         {onDevice},
         {{"cloud.deepl", false, false}, {"local.fast", false, true}}},
        {"rate limit falls back with its notice",
         true,
         Reply::json(429, "{}"),
         {"done"},
         {spanish},
         "本地 · 系统翻译",
         "「OpenAI」请求太频繁被限流，已用本地引擎翻译",
         std::nullopt,
         {onDevice},
         {{"cloud.openai", false, false}, {"local.fast", false, true}}},
        {"blank one-shot answer is a failure",
         false,
         Reply::json(200, deeplReply("  ")),
         {"done"},
         {spanish},
         "本地 · 系统翻译",
         "「DeepL」暂不可用，已用本地引擎翻译",
         std::nullopt,
         {onDevice},
         {{"cloud.deepl", false, false}, {"local.fast", false, true}}},
        {"stream without text is a failure",
         true,
         Reply::sse({"[DONE]"}),
         {"done"},
         {spanish},
         "本地 · 系统翻译",
         "「OpenAI」暂不可用，已用本地引擎翻译",
         std::nullopt,
         {onDevice},
         {{"cloud.openai", false, false}, {"local.fast", false, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases translate the same sentence between the same languages. Without this, the
        // answer stored by the first case would serve the later DeepL cases and their scripted
        // failures would never be requested.
        cache.removeAll();
        // Metrics pile up over the cases, so this mark separates the events of this case from the
        // earlier ones.
        const std::size_t metricsBefore = metrics.recentEvents().size();
        // Queued before the run starts, since the request may go out at once.
        server.enqueue("POST", c.streaming ? "/v1/chat/completions" : "/v2/translate", c.reply);

        auto shown = show(c.streaming ? openai() : deepl());
        ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
        // Gives a surplus status, text or finish report time to arrive, so that the exact
        // comparisons below would catch it.
        settle();
        EXPECT_EQ(shown->published.statuses, c.statuses);
        EXPECT_EQ(shown->published.texts, c.texts);
        EXPECT_EQ(shown->vm->engineLabel(), c.label);
        EXPECT_EQ(shown->vm->notice(), c.notice);
        EXPECT_EQ(shown->vm->failedAdvice(), c.advice);
        EXPECT_EQ(shown->published.finished, c.finished);
        auto events = metricEvents(metricsBefore + c.metrics.size());
        // The first three cases record one event each, so the fourth starts at a mark of 3, waits
        // for 3 + 2 = 5 events and drops the first 3.
        events.erase(events.begin(), events.begin() + static_cast<long>(metricsBefore));
        EXPECT_EQ(seen(events), c.metrics);
    }
}

// The engine as the program builds it, reading its key from the keyring at the request: a
// keyring that does not answer is said in its own sentence with "重试", not taken for a missing
// key, and nothing is sent; a key that is not stored keeps its advice; once the keyring
// answers, "重试" translates.
TEST_F(EngineRunTest, aKeyringThatDoesNotAnswerIsSaidWithRetryNotTakenForAMissingKey) {
    // This directory and the settings below hide the fixture's members of the same names, which
    // keeps the engine manager's settings apart from those used by the metrics.
    TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    auto keyring = std::make_shared<HeldSecretStore>();
    app::EngineManager engines(keyring, defaults,
                               [](const std::string&, std::stop_token) { return true; });
    engines.setBaseURLOverride(server.url("/v1"), "cloud.custom");
    // Built while the keyring is still empty and then used for all the runs, so a key that shows
    // up in a request must have been read after construction.
    const EnginePtr custom =
        engines.makeCloudEngine(*CloudEngineCatalog::descriptor("cloud.custom"));
    // A good answer is ready from the start, so a request count of zero means the engine held
    // back, not that the server had nothing to say.
    server.on("POST", "/v1/chat/completions", Reply::sse({delta("Tengo un perro"), "[DONE]"}));
    struct Case {
        const char* name;
        // The states build on each other: the second case undoes the refusal set by the first, so
        // the order of the cases matters.
        std::function<void()> keyringState;
        FriendlyErrorAdvice advice;
    };
    const std::vector<Case> cases = {
        {"stored, the keyring not answering",
         [&] {
             keyring->setSecret(std::string("sk-custom"), "cloud.custom");
             keyring->refuseReads();
         },
         {unansweredRead, FriendlyErrorAdvice::Action::retry, "重试"}},
        {"not stored",
         [&] {
             // Reads must answer again before the key is removed; otherwise this case would show
             // the silent keyring once more instead of a missing key.
             keyring->refuseReads(false);
             keyring->setSecret(std::nullopt, "cloud.custom");
         },
         {"「自定义接口」需要你自己的 API Key（只存本机密钥环）",
          FriendlyErrorAdvice::Action::openSettings, "去设置"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.keyringState();
        auto shown = show(custom);
        ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
        EXPECT_EQ(shown->vm->status(), Status::failed(c.advice.message));
        EXPECT_EQ(shown->vm->failedAdvice(), std::optional<FriendlyErrorAdvice>(c.advice));
        // The count covers the whole test so far, so it also confirms that the previous case sent
        // nothing late.
        EXPECT_EQ(server.requestCount(), 0u);
    }

    // Recreates the state of the first case, because the second one removed the key.
    keyring->setSecret(std::string("sk-custom"), "cloud.custom");
    keyring->refuseReads();
    auto shown = show(custom);
    ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
    keyring->refuseReads(false);
    shown->vm->retry();
    // Waits for done itself, since `ended` also accepts a failed status such as the one left by
    // the first attempt.
    ASSERT_TRUE(waitFor([&] { return shown->vm->status().kind == Status::Kind::done; }));
    EXPECT_EQ(shown->vm->targetText(), "Tengo un perro");
    EXPECT_EQ(shown->vm->failedAdvice(), std::nullopt);
    // Exactly one request over both attempts: the retry sent it, and the attempt with the silent
    // keyring sent none.
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_NE(server.lastRequest().header("Authorization").value_or("").find("sk-custom"),
              std::string::npos);
}

// Privacy mode refuses the cloud service and the run moves to the on-device translator: the
// notice that it translated stands beside its result, and goes when it could not translate.
TEST_F(EngineRunTest, theLocalEnginesNoticeStandsOnlyBesideAResultItProduced) {
    // The guard is shared by the whole process. A failed ASSERT returns from the test early, and
    // the destructor still switches privacy mode off for the tests that follow.
    struct PrivacyOn {
        PrivacyOn() { PrivacyGuard::shared().setPrivacyMode(true); }
        ~PrivacyOn() { PrivacyGuard::shared().setPrivacyMode(false); }
    } privacy;
    struct Case {
        const char* name;
        bool translatorInstalled;
        std::string status;
        std::optional<std::string> notice;
    };
    const std::vector<Case> cases = {
        {"the on-device translator answers", true, "done", "隐私模式不联网，这条已用本地引擎翻译"},
        {"the on-device translator is missing", false, "failed", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the on-device answer of the first case from standing in for the missing translator
        // in the second.
        cache.removeAll();
        // `services` hands over this member when the view model is built, so it has to be set
        // before `show`.
        translator = c.translatorInstalled ? sharedApertium() : nullptr;
        auto shown = show(deepl());
        ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
        settle();
        const std::string status = shown->published.statuses.back();
        // Compares only the beginning, so "failed" matches "failed: ..." whatever the message
        // says; the full status is printed on a mismatch.
        EXPECT_EQ(status.substr(0, c.status.size()), c.status) << status;
        EXPECT_EQ(shown->vm->notice(), c.notice);
    }
    EXPECT_EQ(server.requestCount(), 0u) << "privacy mode sends nothing";
}

TEST_F(EngineRunTest, aCacheHitAnswersWithoutCallingTheEngineAndKeepsTheStoredLabel) {
    server.on("POST", "/v2/translate", Reply::json(200, deeplReply("Tengo un perro")));
    auto first = show(deepl());
    ASSERT_TRUE(waitFor([&] { return first->published.ended(*first->vm); }));
    EXPECT_EQ(server.requestCount(), 1u);
    // The key combines text, both languages, engine id and prompt context version. The entry also
    // stores the label and the local flag, which is what a later hit can display without the
    // engine.
    EXPECT_EQ(cache.entry(TranslationCache::Key("I have a dog.", "en", "es", "cloud.deepl",
                                                context.version())),
              (TranslationCache::Entry{"Tengo un perro", "DeepL", false}));

    // An AI action on the same engine: its own request, its own label while it runs.
    const auto runAction = [&] {
        // Each call builds a new view model and driver, so the two calls share nothing but the
        // fixture's objects, and a different result must come from the cache.
        auto action = viewModel("I have a dog.", Mode::withEngine(deepl()), "en", "es");
        action->setCurrentEngineID("cloud.deepl");
        action->setActionName("润色");
        action->setMakeActionRequest([](const std::string& text) {
            return TranslationRequest{"Polish: " + text, "en", "es", "system text"};
        });
        std::vector<std::string> labels;
        // Connected after the action's name is set and before the run starts, so the list holds
        // only label changes made by the run.
        QObject::connect(action.get(), &TranslationViewModel::engineLabelChanged, action.get(),
                         [&] { labels.push_back(action->engineLabel()); });
        EngineDrivenRun actionRun(action.get());
        actionRun.start();
        // EXPECT is used here because ASSERT returns without a value, which a lambda returning a
        // list does not allow.
        EXPECT_TRUE(waitFor([&] { return action->status() == Status::done(); }));
        return labels;
    };
    EXPECT_EQ(runAction(), (std::vector<std::string>{"润色 · DeepL"}));
    EXPECT_EQ(server.requestCount(), 2u) << "an action never shares the plain text's entry";
    // The same action again, answered from the cache: the engine's name alone.
    EXPECT_EQ(runAction(), (std::vector<std::string>{"润色 · DeepL", "DeepL"}));
    EXPECT_EQ(server.requestCount(), 2u);

    // The same plain text again: answered from the cache, the stored label, no request.
    auto second = show(deepl());
    ASSERT_TRUE(waitFor([&] { return second->published.ended(*second->vm); }));
    EXPECT_EQ(second->published.statuses, (std::vector<std::string>{"done"}));
    EXPECT_EQ(second->vm->targetText(), "Tengo un perro");
    EXPECT_EQ(second->vm->engineLabel(), "DeepL");
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(second->published.finished,
              (std::vector<Published::Finished>{
                  {"Tengo un perro", "cloud.deepl", "DeepL", false, "done"}}));
    // Four runs leave four events: the plain text, the action, the repeated action and the
    // repeated plain text. The last two are the hits counted below.
    auto events = metricEvents(4);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& e) { return e.cacheHit && e.success; }),
              2);
}

TEST_F(EngineRunTest, twoViewModelsAskingTheSameAtOnceShareOneEngineCall) {
    ScopedLogCapture log;
    // Holds back the response head, so the first request stays in progress until the test has seen
    // the second run join it.
    auto release = Gate::make();
    server.on("POST", "/v2/translate",
              Reply::json(200, deeplReply("Tengo un perro")).withHeadGate(release));
    auto engine = deepl();
    auto a = show(engine);
    auto b = show(engine);
    // The second run waits on the first one's request instead of sending its own.
    ASSERT_TRUE(waitFor([&] {
        return log.sink().allText().find("合并到进行中的翻译：cloud.deepl") != std::string::npos;
    }));
    release->open();
    ASSERT_TRUE(waitFor([&] { return a->published.ended(*a->vm) && b->published.ended(*b->vm); }));
    for (auto* shown : {a.get(), b.get()}) {
        EXPECT_EQ(shown->published.statuses, (std::vector<std::string>{"done"}));
        EXPECT_EQ(shown->vm->targetText(), "Tengo un perro");
        // Sharing a request does not share the report: each view model finishes once on its own.
        EXPECT_EQ(shown->published.finished.size(), 1u);
    }
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(seen(metricEvents(2)),
              (std::vector<MetricSeen>{{"cloud.deepl", false, true}, {"cloud.deepl", false, true}}))
        << "a merged run is no cache hit";
}

TEST_F(EngineRunTest, streamedChunksAppearInOrderAndTheFirstTextTimesTheFirstOutput) {
    auto engine = std::make_shared<HandFedStreamingEngine>("cloud.stream", "Stream");
    auto shown = show(engine);
    // Waits until the run has asked for its stream, so the clock moves only after the engine call
    // has begun. The result is null if that never happens.
    auto producer = engine->producer(0);
    ASSERT_TRUE(producer);
    // Sent before the clock moves: if an empty chunk counted as output, the first-output time
    // could come out as 0 instead of 2000.
    producer->push("");
    clock.advance(2s);
    producer->push("Ten");
    // The clock may move again only once this chunk has been taken in; otherwise the first output
    // could be timed at three seconds.
    ASSERT_TRUE(waitFor([&] { return shown->vm->targetText() == "Ten"; }));
    clock.advance(1s);
    producer->push("go");
    producer->push("");
    producer->push(" un perro");
    producer->finish();
    ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
    // Five chunks give three texts, because the two empty ones publish nothing.
    EXPECT_EQ(shown->published.texts, (std::vector<std::string>{"Ten", "Tengo", "Tengo un perro"}));
    EXPECT_EQ(shown->published.statuses, (std::vector<std::string>{"done"}));
    EXPECT_EQ(cache.entry(TranslationCache::Key("I have a dog.", "en", "es", "cloud.stream",
                                                context.version())),
              (TranslationCache::Entry{"Tengo un perro", "Stream", false}));
    auto events = metricEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ttftMs, 2000) << "the empty chunk does not count as output";
    // The two advances add up: 2 s before the first text and 1 s after it.
    EXPECT_EQ(events[0].totalMs, 3000);
}

TEST_F(EngineRunTest, aStreamThatFailsMidwayKeepsItsTextAndShowsTheAdvice) {
    auto engine = std::make_shared<HandFedStreamingEngine>("cloud.stream", "Stream");
    auto shown = show(engine);
    auto producer = engine->producer(0);
    producer->push("Tengo");
    // A missing key is shown as advice, unlike the 503 and 429 cases above, which fall back. That
    // is why the partial text stays instead of being replaced by an on-device result.
    producer->fail(CloudEngineError::missingKey());
    ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
    EXPECT_EQ(shown->vm->targetText(), "Tengo");
    EXPECT_EQ(
        shown->published.statuses,
        (std::vector<std::string>{"failed: 「Stream」需要你自己的 API Key（只存本机密钥环）"}));
    ASSERT_TRUE(shown->vm->failedAdvice());
    EXPECT_EQ(shown->vm->failedAdvice()->action, FriendlyErrorAdvice::Action::openSettings);
    // Text shown before a failure is not a result, so the finish callback stays silent.
    EXPECT_TRUE(shown->published.finished.empty());
}

TEST_F(EngineRunTest, aFailingLocalEngineFallsBackWithoutNoticeOrAdvice) {
    struct Case {
        const char* name;
        EnginePtr engine;
    };
    // Kept in its own variable because the test has to end this stream by hand, which the plain
    // engine pointer in the table does not offer.
    auto emptyStream = std::make_shared<HandFedStreamingEngine>("local.llm", "本地大模型", true);
    const Case cases[] = {
        {"one-shot error",
         FakeEngine::failing("local.llm", "本地大模型", std::runtime_error("model crashed"), true)},
        {"stream without text", emptyStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = show(c.engine);
        // Ending the stream without a single push is what makes it a stream without text. The
        // one-shot engine throws by itself and needs no help.
        if (c.engine == emptyStream) emptyStream->producer(0)->finish();
        ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
        EXPECT_EQ(shown->vm->currentEngineID(), "local.fast");
        EXPECT_TRUE(shown->vm->usesSystemTranslation());
        // Moving from one local engine to another goes unannounced, whereas the fallbacks from a
        // cloud engine above carry a notice.
        EXPECT_EQ(shown->vm->notice(), std::nullopt);
        EXPECT_EQ(shown->vm->failedAdvice(), std::nullopt);
        EXPECT_EQ(shown->vm->targetText(), "Tengo un perro.");
        EXPECT_EQ(shown->published.finished.size(), 1u);
    }
}

// A run replaced by an engine switch, a retry or a closed view publishes nothing it still
// receives, records no metric and reports nothing; only the current run finishes, once.
TEST_F(EngineRunTest, aCancelledRunPublishesNothingLate) {
    // One-shot, replaced by an engine switch while it waits.
    {
        auto release = Gate::make();
        auto slow = FakeEngine::answering("cloud.slow", "Slow", "viejo");
        // The gate is a plain member read on the engine's thread, so it is set before the run can
        // reach it.
        slow->holdAt(release);
        auto fast = FakeEngine::answering("cloud.fast", "Fast", "nuevo");
        auto shown = show(slow);
        // Without a resolver, `select` does nothing. The lambda refers to `fast`, which is
        // declared before `shown` and so outlives it.
        shown->vm->setResolveMode([&](const std::string&) { return Mode::withEngine(fast); });
        // The call is counted before the engine waits at its gate, so from here on the old run is
        // known to be inside the engine.
        ASSERT_TRUE(waitFor([&] { return slow->calls() == 1; }));
        shown->vm->select("cloud.fast");
        ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
        // Opened only after the new run has ended, so the old answer is certain to come late.
        release->open();
        settle();
        EXPECT_EQ(shown->published.texts, (std::vector<std::string>{"nuevo"}));
        EXPECT_EQ(shown->published.finished, (std::vector<Published::Finished>{
                                                 {"nuevo", "cloud.fast", "Fast", false, "done"}}));
        EXPECT_EQ(seen(metrics.recentEvents()),
                  (std::vector<MetricSeen>{{"cloud.fast", false, true}}));
        // The merged operation runs to its end and may still fill the cache.
        EXPECT_EQ(cache
                      .entry(TranslationCache::Key("I have a dog.", "en", "es", "cloud.slow",
                                                   context.version()))
                      ->text,
                  "viejo");
    }
    // Streaming, replaced by a retry: the old stream is cancelled and its chunks are dropped.
    {
        auto engine = std::make_shared<HandFedStreamingEngine>("cloud.stream", "Stream");
        auto shown = show(engine);
        auto old = engine->producer(0);
        old->push("primero");
        // The first chunk must be on show before the retry, or it could be dropped with the old
        // stream and be missing from the expected texts.
        ASSERT_TRUE(waitFor([&] { return shown->vm->targetText() == "primero"; }));
        shown->vm->retry();
        EXPECT_TRUE(waitFor([&] { return old->isCancelled(); })) << "the old stream was dropped";
        // A push into a cancelled stream returns false, so the late chunk is refused at the
        // source.
        EXPECT_FALSE(old->push("tarde"));
        auto fresh = engine->producer(1);
        fresh->push("nuevo");
        fresh->finish();
        ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
        settle();
        // The empty entry is the retry clearing the old text before the new stream delivers.
        EXPECT_EQ(shown->published.texts, (std::vector<std::string>{"primero", "", "nuevo"}));
        EXPECT_EQ(shown->published.finished.size(), 1u);
        EXPECT_EQ(shown->vm->runToken(), 1);
    }
    // The view goes away while the engine works.
    {
        // The blocks above have already recorded metrics, so this one compares with a starting
        // count rather than with zero.
        const auto before = metrics.recentEvents().size();
        auto release = Gate::make();
        // Uses an id of its own: the first block left "viejo" in the cache under "cloud.slow" for
        // the same sentence, and a hit would answer without calling the engine.
        auto slow = FakeEngine::answering("cloud.slow2", "Slow", "viejo");
        slow->holdAt(release);
        auto shown = show(slow);
        ASSERT_TRUE(waitFor([&] { return slow->calls() == 1; }));
        // Only the driver is stopped. The view model and its recorder stay alive, so anything
        // published late would still be seen.
        shown->run->stop();
        release->open();
        settle();
        EXPECT_TRUE(shown->published.texts.empty());
        EXPECT_TRUE(shown->published.statuses.empty());
        EXPECT_TRUE(shown->published.finished.empty());
        EXPECT_EQ(metrics.recentEvents().size(), before);
    }
}

TEST_F(EngineRunTest, switchingRetryingAndReplacingTheTextFollowTheirRules) {
    auto engine = FakeEngine::answering("cloud.a", "A", "x");
    // No driver is attached, so nothing gets translated and only the view model's own rules move
    // the task id.
    auto vm = viewModel("Hello", Mode::withEngine(engine));
    vm->setCurrentEngineID("cloud.a");
    int taskChanges = 0;
    QObject::connect(vm.get(), &TranslationViewModel::taskIDChanged, vm.get(),
                     [&] { ++taskChanges; });
    // A task id reads prefix#engine#token. The prefix is cut out here so that the later checks can
    // spell out the other two parts.
    const std::string prefix = vm->taskID().substr(0, vm->taskID().find('#'));
    EXPECT_EQ(vm->taskID(), prefix + "#cloud.a#0");

    vm->select("cloud.b");
    EXPECT_EQ(vm->currentEngineID(), "cloud.a") << "without resolveMode nothing happens";
    vm->setResolveMode([](const std::string&) { return Mode::systemLocal(); });
    vm->select("cloud.a");
    EXPECT_EQ(taskChanges, 0) << "selecting the current engine changes nothing";

    // The text is trimmed before it is compared, so this equals the current "Hello"; the next call
    // trims to nothing. Neither starts a new run.
    vm->retranslate("  Hello \n");
    vm->retranslate(" \n\t ");
    EXPECT_EQ(vm->runToken(), 0);
    EXPECT_EQ(taskChanges, 0);
    vm->retranslate("  Good morning\n");
    EXPECT_EQ(vm->sourceText(), "Good morning");
    EXPECT_EQ(vm->taskID(), prefix + "#cloud.a#1");
    vm->retry();
    EXPECT_EQ(vm->taskID(), prefix + "#cloud.a#2");

    vm->select("local.fast");
    EXPECT_TRUE(vm->usesSystemTranslation());
    EXPECT_EQ(vm->taskID(), prefix + "#local.fast#2") << "a switch keeps the run token";
    // The three changes are the new text, the retry and the switch; the ignored calls before them
    // added none.
    EXPECT_EQ(taskChanges, 3);

    // A fallback asked for while already on-device ends the run instead of looping.
    vm->fallbackToSystemLocal(std::string("不应出现"));
    EXPECT_EQ(vm->status(), Status::failed("翻译失败，请重试"));
    EXPECT_EQ(vm->notice(), std::nullopt);
    EXPECT_EQ(vm->failedAdvice(), std::nullopt);

    auto other = viewModel("Hello", Mode::withEngine(engine));
    // Same text and same engine, yet a different prefix: the tasks of two view models cannot be
    // mistaken for each other.
    EXPECT_NE(other->taskID().substr(0, other->taskID().find('#')), prefix);
    EXPECT_FALSE(vm->suggestsProfessional());
    vm->retranslate("One. Two. Three. Four.");
    EXPECT_TRUE(vm->suggestsProfessional());
}

TEST_F(EngineRunTest, nothingRunsOnEmptyText) {
    auto engine = FakeEngine::answering("cloud.a", "A", "x");
    // Whitespace alone counts as empty on the engine path; the view model below covers a truly
    // empty text on the on-device path.
    auto shown = show(engine, "  \n ");
    auto onDevice = viewModel("", Mode::systemLocal());
    int sessions = 0;
    EngineDrivenRun onDeviceRun(onDevice.get());
    onDeviceRun.setSessionProvider([&](auto) { ++sessions; });
    onDeviceRun.start();
    // Waiting for `ended` would only time out, because these runs never leave translating.
    // Draining the background work gives a wrongly started call the chance to show itself.
    settle();
    EXPECT_EQ(engine->calls(), 0);
    EXPECT_TRUE(shown->published.statuses.empty());
    EXPECT_EQ(shown->vm->status(), Status::translating());
    EXPECT_EQ(sessions, 0);
    EXPECT_EQ(onDevice->status(), Status::translating());
    // No task was marked as having begun a session, which agrees with the provider never being
    // asked for one.
    EXPECT_EQ(onDevice->systemSessionBeganTaskID(), std::nullopt);
}
