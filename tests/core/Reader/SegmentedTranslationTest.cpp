/*
 * Drives SegmentedTranslation::run with scripted engines and checks the events it streams back for
 * a list of reader segments. The fixture owns the cache, prompt context and clock, lends them to a
 * run by pointer, and builds cache keys with the same languages and context version that a run
 * uses, so a test can plant entries or look them up afterwards. One worker gives a fixed event
 * order that can be compared as a whole list. Tests with several workers hold the script before
 * the run starts, wait until the calls are in flight, and then release or cancel them, because
 * thread timing would otherwise decide the counts.
 */
#include "core/Reader/SegmentedTranslation.hpp"
#include "core/Base/Clock.hpp"
#include "core/Caching/TranslationCache.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Errors/FriendlyErrors.hpp"
#include "core/LLM/PromptContext.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "tests/support/ScriptedEngines.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>

namespace quillora::test {
namespace {

using Event = SegmentTranslationEvent;
using Kind = ReaderSegment::Kind;
using namespace std::chrono_literals;

// Each id is the position in the list, read before the push, so texts[i] becomes segment i and the
// tests can use indexes as ids.
std::vector<ReaderSegment> paragraphs(const std::vector<std::string>& texts) {
    std::vector<ReaderSegment> segments;
    for (const auto& text : texts)
        segments.push_back({static_cast<std::int64_t>(segments.size()), Kind::paragraph(), text});
    return segments;
}

class SegmentedTranslationTest : public ::testing::Test {
protected:
    TranslationCache cache{64};
    PromptContext context;
    ManualClock clock;

    // A run receives the addresses of the fixture's members, so its threads must be done with them
    // before the fixture is destroyed. The two null services are left out of these tests.
    TranslationRun::Services services() { return {&cache, nullptr, nullptr, &context, &clock}; }

    // `bypass` holds segment ids, not texts. The language pair must stay the same as in key(), or
    // planted cache entries would no longer match the run.
    Stream<Event> start(std::vector<ReaderSegment> segments, EnginePtr engine, int workers = 1,
                        std::set<std::int64_t> bypass = {}) {
        return SegmentedTranslation::run({std::move(segments), "en", "zh-Hans", std::move(engine),
                                          workers, std::move(bypass), services()});
    }

    static std::vector<Event> all(Stream<Event> stream) { return stream.collect(); }

    // The context's version is read at the time of the call, so a key made before a glossary
    // change differs from one made after it.
    TranslationCache::Key key(const std::string& text, const std::string& engineID) {
        return {text, "en", "zh-Hans", engineID, context.version()};
    }
};

// Each call makes a fresh script, so its recorded texts and call counts belong to one engine
// alone. The cast to unsigned char is needed because std::toupper is undefined for negative char
// values.
std::shared_ptr<EngineScript> upperCaseScript() {
    return std::make_shared<EngineScript>([](const TranslationRequest& request) {
        std::string out = request.text;
        for (char& c : out)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return ScriptedReply::text(out);
    });
}

TEST_F(SegmentedTranslationTest, skipsCodeAndBlankTextAndAnswersRepeatsFromTheCache) {
    // A run without segments must still end its stream, or collecting it would wait forever.
    EXPECT_TRUE(all(start({}, std::make_shared<ScriptedEngine>(upperCaseScript()))).empty());

    auto script = upperCaseScript();
    auto engine = std::make_shared<ScriptedEngine>(script);
    std::vector<ReaderSegment> segments = {{0, Kind::code(), "int x;"},
                                           {1, Kind::paragraph(), " \n\t "},
                                           {2, Kind::paragraph(), " same text "},
                                           {3, Kind::heading(2), "same text"}};
    // Segment 3 is a heading and segment 2 a paragraph, yet they share one cache entry: the kind
    // plays no part in the lookup, and the text is compared after trimming. A cached answer shows
    // up as a finished event with the flag true and no started event before it.
    const auto events = all(start(segments, engine));
    EXPECT_EQ(events, (std::vector<Event>{Event::skipped(0), Event::skipped(1), Event::started(2),
                                          Event::finished(2, "SAME TEXT", false),
                                          Event::finished(3, "SAME TEXT", true)}));
    // Only the trimmed text went to the engine, once.
    EXPECT_EQ(script->texts(), std::vector<std::string>{"same text"});
    EXPECT_EQ(cache.entry(key("same text", "cloud.fake"))->engineLabel, "测试引擎");
}

TEST_F(SegmentedTranslationTest, bypassedSegmentsAreTranslatedAfreshAndReplaceTheEntry) {
    cache.store({"旧", "旧引擎", false}, key("hello", "cloud.fake"));
    // Entries of another engine or another prompt context are not this run's.
    cache.store({"别的", "x", false}, key("world", "cloud.other"));
    // Id 0 is bypassed, so "hello" goes to the engine although an entry for it exists. "world" is
    // not bypassed, but its only entry carries another engine id, so it is a miss as well.
    const auto events = all(start(paragraphs({"hello", "world"}),
                                  std::make_shared<ScriptedEngine>(upperCaseScript()), 1, {0}));
    EXPECT_EQ(events, (std::vector<Event>{Event::started(0), Event::finished(0, "HELLO", false),
                                          Event::started(1), Event::finished(1, "WORLD", false)}));
    EXPECT_EQ(cache.entry(key("hello", "cloud.fake"))->text, "HELLO");

    // Setting even an empty glossary must move the context to a new version. "HELLO" was stored
    // under the old one, so the next run has to begin with a started event and not with a cached
    // finish.
    context.setGlossary({});
    const auto afterGlossary =
        all(start(paragraphs({"hello"}), std::make_shared<ScriptedEngine>(upperCaseScript())));
    EXPECT_EQ(afterGlossary.front(), Event::started(0));
}

TEST_F(SegmentedTranslationTest, streamingPiecesArriveAsDeltasAndBlankAnswersFail) {
    auto script = std::make_shared<EngineScript>([](const TranslationRequest& request) {
        if (request.text == "blank") return ScriptedReply::pieces({" ", "\n"});
        return ScriptedReply::pieces({"Hel", "lo", " "});
    });
    // Deltas carry the pieces as they came, and the finished text is their plain concatenation,
    // trailing space included: "Hel" + "lo" + " " gives "Hello ". Blankness can only be judged at
    // the end, so the second segment still emits its deltas before it fails, with retry allowed.
    const auto events = all(
        start(paragraphs({"greet", "blank"}), std::make_shared<ScriptedStreamingEngine>(script)));
    EXPECT_EQ(events,
              (std::vector<Event>{Event::started(0), Event::delta(0, "Hel"), Event::delta(0, "lo"),
                                  Event::delta(0, " "), Event::finished(0, "Hello ", false),
                                  Event::started(1), Event::delta(1, " "), Event::delta(1, "\n"),
                                  Event::failed(1, "引擎返回了空结果", true)}));
    // A failed answer must leave no entry, or a retry would be answered with the blank text.
    EXPECT_FALSE(cache.entry(key("blank", "cloud.stream")));
}

TEST_F(SegmentedTranslationTest, aFatalErrorAmongThreeWorkersAbortsOnceAndStartsNothingAfter) {
    auto script = std::make_shared<EngineScript>([](const TranslationRequest&) {
        return ScriptedReply::failure(CloudEngineError::missingKey());
    });
    // Holding must come before start(). With calls free to return, the first failure could abort
    // the run before the other workers had begun, and the counts below would vary.
    script->hold();
    std::vector<std::string> texts;
    for (int i = 0; i < 12; ++i)
        texts.push_back("segment " + std::to_string(i));
    auto stream = start(paragraphs(texts), std::make_shared<ScriptedEngine>(script), 3);
    // All three workers are in flight before any of them fails.
    ASSERT_TRUE(script->waitForCalls(3, 2s));
    script->release();
    const auto events = all(std::move(stream));

    int aborted = 0, failed = 0, started = 0;
    // The events of three workers interleave in an unknown order, so they are counted here and not
    // compared with a fixed list.
    for (const Event& e : events) {
        if (e.type == Event::Type::aborted) {
            ++aborted;
            EXPECT_TRUE(e.needsConfiguration);
            EXPECT_EQ(e.text, "未填写（或不完整的）服务凭据");
        }
        if (e.type == Event::Type::failed) {
            ++failed;
            EXPECT_FALSE(e.canRetry);
        }
        started += e.type == Event::Type::started;
    }
    // Three workers meet the fatal error, but only one abort may be reported. Each of the three
    // segments in flight still gets its own failed event, and the other nine of the twelve get no
    // event and no engine call.
    EXPECT_EQ(aborted, 1);
    EXPECT_EQ(failed, 3);
    EXPECT_EQ(started, 3);
    EXPECT_EQ(script->texts().size(), 3u);
    EXPECT_LE(script->maxConcurrent(), 3);
}

TEST_F(SegmentedTranslationTest, failuresAreClassified) {
    // An empty `kind` means that the error fails only its own segment and the run goes on; a value
    // means that the whole run stops.
    struct Case {
        std::exception_ptr error;
        std::string message;
        std::optional<SegmentedTranslation::FatalKind> kind;
    };
    using FK = SegmentedTranslation::FatalKind;
    // Status 401 and 403 concern the credentials and would repeat for each segment, so they are
    // fatal. 404 and 429 are not, although all four come from the same http() factory.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(CloudEngineError::http(403)),
         CloudEngineError::http(403).message(), FK::configuration},
        {std::make_exception_ptr(CloudEngineError::http(401)),
         CloudEngineError::http(401).message(), FK::configuration},
        {std::make_exception_ptr(CloudEngineError::http(404)),
         CloudEngineError::http(404).message(), std::nullopt},
        {std::make_exception_ptr(CloudEngineError::http(429)),
         CloudEngineError::http(429).message(), std::nullopt},
        {std::make_exception_ptr(CloudEngineError::badURL()), "接口地址无效", FK::configuration},
        {std::make_exception_ptr(CloudEngineError::consentDenied()), "已取消本次云端请求",
         FK::consent},
        {std::make_exception_ptr(CloudEngineError::privacyBlocked()),
         "隐私模式已开启，云端服务被拦截", FK::privacy},
        {std::make_exception_ptr(PrivacyGuard::refusalError()), "隐私模式已开启，云端请求已被拦截",
         FK::privacy},
        {std::make_exception_ptr(CloudEngineError::emptyResponse()), "引擎返回了空结果",
         std::nullopt},
        // The keyring's own sentence; the key is unknown, and every segment would wait for it.
        {std::make_exception_ptr(SecretStoreError(SecretStoreError::Kind::unavailable,
                                                  "未能读取凭据：系统密钥环没有及时响应。")),
         "未能读取凭据：系统密钥环没有及时响应。", FK::keyring},
        {std::make_exception_ptr(std::runtime_error("boom")),
         FriendlyErrors::message(std::runtime_error("boom")), std::nullopt},
    };
    // Message and kind are checked apart, since two errors of the same kind can carry different
    // sentences, as the two privacy refusals do.
    for (const Case& c : cases) {
        EXPECT_EQ(SegmentedTranslation::friendlyMessage(c.error), c.message) << c.message;
        EXPECT_EQ(SegmentedTranslation::fatalKind(c.error), c.kind) << c.message;
    }

    // A refusal of privacy mode fails without retry and aborts without the settings button.
    auto script = std::make_shared<EngineScript>([](const TranslationRequest&) {
        return ScriptedReply::failure(PrivacyGuard::refusalError());
    });
    // With one worker the abort follows the first failure directly, and "b" is never started. The
    // false in the aborted event is the needsConfiguration flag, which the missing key sets to
    // true.
    const auto events =
        all(start(paragraphs({"a", "b"}), std::make_shared<ScriptedEngine>(script)));
    EXPECT_EQ(events,
              (std::vector<Event>{Event::started(0),
                                  Event::failed(0, "隐私模式已开启，云端请求已被拦截", false),
                                  Event::aborted("隐私模式已开启，云端请求已被拦截", false)}));
}

TEST_F(SegmentedTranslationTest, workersAreBoundedAndTakeSegmentsInDocumentOrder) {
    // The 40 texts all differ, so no segment is answered by the result of another and the engine
    // calls can be counted exactly.
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i)
        texts.push_back("text " + std::to_string(100 + i));
    // Every other segment is cached: with one worker the events come in document order.
    for (int i = 0; i < 40; i += 2)
        cache.store({"缓存" + std::to_string(i), "测试引擎", false}, key(texts[i], "cloud.fake"));
    auto script = upperCaseScript();
    // The run is asked for zero workers and must still finish, with one worker doing all the work.
    const auto events = all(start(paragraphs(texts), std::make_shared<ScriptedEngine>(script), 0));
    std::vector<std::int64_t> finishedOrder;
    for (const Event& e : events)
        if (e.type == Event::Type::finished) finishedOrder.push_back(e.id);
    // Cached and translated segments both end in a finished event, so all 40 ids are expected, not
    // just the 20 that went to the engine.
    ASSERT_EQ(finishedOrder.size(), 40u);
    EXPECT_TRUE(std::is_sorted(finishedOrder.begin(), finishedOrder.end()));
    EXPECT_EQ(script->maxConcurrent(), 1);

    // Three workers take segments in order and never run more than three calls at once.
    cache.removeAll();
    // The first run filled the cache with all 40 texts. Without clearing it the second engine
    // would receive no calls at all.
    auto parallel = upperCaseScript();
    all(start(paragraphs(texts), std::make_shared<ScriptedEngine>(parallel), 3));
    EXPECT_LE(parallel->maxConcurrent(), 3);
    EXPECT_EQ(parallel->texts().size(), 40u);
    // Two segments start two workers at most.
    auto pair = upperCaseScript();
    // The hold forces both calls to overlap. Otherwise one quick worker could take both segments
    // in turn and the highest concurrency would be 1.
    pair->hold();
    auto stream = start(paragraphs({"x", "y"}), std::make_shared<ScriptedEngine>(pair), 3);
    ASSERT_TRUE(pair->waitForCalls(2, 2s));
    pair->release();
    all(std::move(stream));
    EXPECT_EQ(pair->maxConcurrent(), 2);
}

TEST_F(SegmentedTranslationTest, cancellingReachesTheEngineCallsAndReportsNothingMore) {
    // Both engine kinds are tried, since a one-shot call and a streaming call each have to notice
    // the stop while they wait.
    for (bool streaming : {false, true}) {
        auto script = upperCaseScript();
        script->hold();
        EnginePtr engine = streaming ? EnginePtr(std::make_shared<ScriptedStreamingEngine>(script))
                                     : EnginePtr(std::make_shared<ScriptedEngine>(script));
        auto stream = start(paragraphs({"one", "two", "three", "four"}), engine, 3);
        ASSERT_TRUE(script->waitForCalls(3, 2s));
        // The three held segments started in document order, but their workers' events
        // interleave: any of them may come first.
        const auto first = stream.next();
        EXPECT_TRUE(first == Event::started(0) || first == Event::started(1) ||
                    first == Event::started(2));
        // Three segments have started but at most one event was read, so others may still be
        // queued. After cancel() these must be dropped too, and next() reports the end at once.
        stream.cancel();
        EXPECT_EQ(stream.next(), std::nullopt);
        // The held calls saw their stop: none of them waits for the release.
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        // The engine threads notice the stop in their own time, so the count is polled, with a
        // deadline that turns a hang into a failed expectation.
        while (script->cancelledCalls() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(script->cancelledCalls(), 3) << (streaming ? "streaming" : "one-shot");
        // The fourth segment was never taken by a worker, and a cancelled call stores nothing in
        // the cache.
        EXPECT_EQ(script->texts().size(), 3u);
        EXPECT_EQ(cache.count(), 0);
    }
}

TEST_F(SegmentedTranslationTest, manyShortRunsCancelledAtRandomPointsEndCleanly) {
    // Stress: runs dropped at every stage. Any lost wake-up or deadlock hangs here.
    for (int round = 0; round < 400; ++round) {
        // The round number varies four things at once. Round 13, for example, runs 1 + 13 % 4 = 2
        // workers, bypasses id 13 % 6 = 1, reads up to 13 % 9 = 4 events and, being odd, cancels.
        // Even rounds just destroy the stream, which must stop the run as well.
        auto script = upperCaseScript();
        auto stream = start(paragraphs({"a", "b", "c", "d", "e", "f"}),
                            std::make_shared<ScriptedEngine>(script), 1 + round % 4,
                            {static_cast<std::int64_t>(round % 6)});
        // The cache is shared by the rounds, so a later run may give only seven events: five
        // cached finishes plus a start and a finish for the bypassed segment. Eight reads can
        // therefore reach the end, hence the break.
        for (int i = 0; i < round % 9; ++i)
            if (!stream.next()) break;
        if (round % 2) stream.cancel();
    }
    // The threads use the fixture's cache, context and clock, so they have to be over before the
    // test returns and these are destroyed.
    EXPECT_TRUE(BackgroundThreads::waitForAll(10s));
}

} // namespace
} // namespace quillora::test
