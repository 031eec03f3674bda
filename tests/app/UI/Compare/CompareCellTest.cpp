/*
 * Drives compare cards from their first start to the state they end in, with scripted engines and
 * translators in place of network services and, in one test, a real on-device translator. A test
 * builds a card through the fixture, starts it, and pumps events until the card reports that it is
 * finished, then compares its state. The fakes count their calls and can be held, so a test can
 * act while a request is known to be under way. Counters are atomic and the recorded lists are
 * locked because the work runs on other threads. The last two tests repeat short races many times
 * to show that stopped, destroyed or superseded runs leave no trace in a card.
 */
#include "app/UI/Compare/CompareCell.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "core/Models/ChineseScript.hpp"
#include "core/Models/TranslationSourceDetector.hpp"
#include "platform/language/LanguageServices.hpp"
#include "tests/app/UI/TranslationResultView/TranslationRunFixture.hpp"

#include <atomic>

namespace quillora::test {
namespace {

using app::CompareCell;
using app::CompareColumn;
using CellState = CompareCell::State;
using Availability = SystemLanguageAvailability;

// An on-device translator whose answers a test scripts; it counts what it is asked. A call
// may be held until its stop is requested (a translator that hangs).
class ScriptedTranslator final : public SystemTranslator {
public:
    Availability availability(const std::string& source, const std::string& target) const override {
        ++availabilityCalls;
        std::lock_guard lock(mutex);
        asked.emplace_back(source, target);
        return available;
    }
    std::vector<SystemLanguageDirection> installedDirections() const override { return {}; }
    std::vector<SystemLanguageDirection> supportedDirections() const override { return {}; }
    // The call is counted before it hangs or refuses, so a failed preparation is counted too. With
    // neither set it simply returns, which the card takes as success.
    void prepare(const std::string&, const std::string&, std::stop_token stop) override {
        ++prepareCalls;
        if (hangPrepare) waitForStop(stop);
        if (prepareRefusal) std::rethrow_exception(prepareRefusal);
    }
    // The languages are recorded before the hang and the failure, so a test can read what was
    // asked however the call ends. An answer carries the text behind it, "Good evening" giving
    // "译:Good evening", which shows that the card's own text was sent. A cleared answer gives a
    // wholly empty string, without the colon or the text.
    std::string translate(const std::string& text, const std::optional<std::string>& source,
                          const std::optional<std::string>& target, std::stop_token stop) override {
        ++translateCalls;
        {
            std::lock_guard lock(mutex);
            languages.emplace_back(source, target);
        }
        if (hangTranslate) waitForStop(stop);
        if (translateFailure) std::rethrow_exception(translateFailure);
        return answer.empty() ? std::string() : answer + ":" + text;
    }

    // Leaves only by throwing, and only once a stop is requested. A caller that never requests one
    // keeps the worker thread here for good.
    static void waitForStop(std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(1ms);
        throw CancellationError{};
    }

    // Installed by default, so a card goes straight to translating; a test that wants a
    // preparation must set supported instead.
    Availability available = Availability::installed();
    bool hangPrepare = false;
    bool hangTranslate = false;
    // Null means no failure. Rethrowing a null exception pointer is undefined, so each is tested
    // before it is thrown.
    std::exception_ptr prepareRefusal;
    std::exception_ptr translateFailure;
    std::string answer = "译";
    mutable std::atomic<int> availabilityCalls{0};
    std::atomic<int> prepareCalls{0};
    std::atomic<int> translateCalls{0};
    // Guards the two lists below, which calls from several threads may extend. Tests read them
    // without the lock, so they do it only after the cards that wrote to them have finished.
    mutable std::mutex mutex;
    mutable std::vector<std::pair<std::string, std::string>> asked;
    // One entry for each translate call, in call order; nullopt stands where the card named no
    // language.
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> languages;
};

// A streaming engine that also answers whole, held at `gate`; asking it for a stream is a fault
// here, since a card waits for the whole answer.
class WholeAnswerStreamingEngine final : public StreamingTranslationEngine {
public:
    explicit WholeAnswerStreamingEngine(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    std::string id() const override { return "cloud.s"; }
    std::string displayName() const override { return "S"; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud("S"); }
    // The count goes up before the wait, so a test that sees it knows the request has reached the
    // gate. The stop token is ignored on purpose of the tests: a stopped card's answer still
    // arrives late once the gate opens.
    TranslationResult translate(const TranslationRequest&, std::stop_token) const override {
        ++calls_;
        gate_->waitOpen(10s);
        return {"Hola", "", ProcessingPath::cloud("S"), 0};
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a finished stream
    // is still returned and a reader comes to its end instead of waiting.
    Stream<std::string> translateStreaming(const TranslationRequest&) const override {
        ADD_FAILURE() << "a compare card does not read a stream";
        auto [producer, stream] = makeStream<std::string>();
        producer.finish();
        // A name from a structured binding is not moved implicitly on return, so the move has to
        // be written out.
        return std::move(stream);
    }
    int calls() const { return calls_; }

private:
    std::shared_ptr<Gate> gate_;
    // Mutable because translate is const; atomic because the test thread reads it while a worker
    // may be counting.
    mutable std::atomic<int> calls_{0};
};

class CompareCellTest : public TranslationRunFixture {
protected:
    // This hides the base's static function of the same name, so the base has to be called by
    // hand. The detection and the conversion are run once with their results dropped, after the
    // language services are installed, so that what they load on first use is not loaded inside a
    // test's timed wait.
    static void SetUpTestSuite() {
        TranslationRunFixture::SetUpTestSuite();
        platform::installLanguageServices();
        TranslationSourceDetector::sourceLanguageCode("Loading the recogniser.", "auto");
        ChineseScript::convertedText("漢語", "zh-Hant", "zh-Hans");
    }
    // The cards go first, since on-device cards hold plain pointers to the fixture's prompter and
    // clock. Work they left behind is then given time to drain before the base takes its own parts
    // down.
    void TearDown() override {
        cells.clear();
        settle();
        TranslationRunFixture::TearDown();
    }

    // The fixture owns the card and the reference stays good until TearDown. Adding more cards may
    // move the unique pointers in the vector but not the cards they point to.
    CompareCell& cell(CompareColumn::Kind kind, std::string text, std::string source = "en",
                      std::string target = "es") {
        CompareColumn column{"column", "标题", false, std::move(kind)};
        cells.push_back(
            CompareCell::make(column, TranslationRequest{std::move(text), std::move(source),
                                                         std::move(target), std::nullopt}));
        return *cells.back();
    }
    // The prompter and the clock are passed by address, so cards of one test share the notes on
    // missing packs, and their time limits follow the clock the test moves by hand.
    CompareColumn::OnDevice onDevice(std::shared_ptr<SystemTranslator> t) {
        return {std::move(t), &prompter, &clock};
    }
    static bool ended(const CompareCell& c) { return c.isFinished(); }

    std::vector<std::unique_ptr<CompareCell>> cells;
};

TEST_F(CompareCellTest, anEngineCardAsksOncePerAppearanceAndShowsItsResultOrItsShortFailure) {
    auto engine = FakeEngine::answering("cloud.x", "X", "Hola, mundo.");
    CompareCell& ok = cell(CompareColumn::Engine{engine}, "Hello, world.");
    // A new card already reads as loading before it has been started, so the state alone does not
    // tell whether a run exists; runs() does.
    EXPECT_EQ(ok.runs(), 0);
    EXPECT_EQ(ok.state(), CellState::loading());
    ok.start();
    ok.start();
    ASSERT_TRUE(waitFor([&] { return ended(ok); }));
    EXPECT_EQ(ok.state(), CellState::result("Hola, mundo."));
    // Work still pending is let through before counting, so a second request caused by the second
    // start would show up in the count.
    settle();
    EXPECT_EQ(engine->calls(), 1) << "one request while one is going";
    // A start is ignored while a run is going but begins a new one after the last has ended, so
    // the engine's count moves from 1 to 2.
    ok.start(); // in view again
    ASSERT_TRUE(waitFor([&] { return engine->calls() == 2; }));
    settle();
    EXPECT_EQ(ok.state(), CellState::result("Hola, mundo."));
    EXPECT_EQ(cache.count(), 0u) << "the compare window never fills the translation cache";

    struct Case {
        std::exception_ptr error;
        std::string shown;
    };
    // An HTTP failure keeps its status code in the message, with separate wording for 403. An
    // exception of an unknown type gets the general message, and its own text, here "boom", is not
    // shown.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(CloudEngineError::http(403)), "Key 无效（403）"},
        {std::make_exception_ptr(CloudEngineError::http(500)), "请求失败（500）"},
        {std::make_exception_ptr(CloudEngineError::consentDenied()), "已取消云端请求"},
        {std::make_exception_ptr(std::runtime_error("boom")), "翻译失败"},
    };
    for (const Case& c : cases) {
        // The lambda only throws, so its return type is written out; deduced, it would be void and
        // would not fit an engine's answer.
        auto failing = std::make_shared<FakeEngine>(
            "cloud.y", "Y", false,
            [error = c.error](const TranslationRequest&) -> TranslationResult {
                std::rethrow_exception(error);
            });
        CompareCell& bad = cell(CompareColumn::Engine{failing}, "Hello");
        bad.start();
        ASSERT_TRUE(waitFor([&] { return ended(bad); }));
        EXPECT_EQ(bad.state(), CellState::failed(c.shown));
    }
    // An empty answer is a failure, never an empty result.
    CompareCell& empty =
        cell(CompareColumn::Engine{FakeEngine::answering("cloud.z", "Z", "  ")}, "Hello");
    // The engine answered two spaces, not an empty string: an answer of nothing but blanks counts
    // as empty too.
    empty.start();
    ASSERT_TRUE(waitFor([&] { return ended(empty); }));
    EXPECT_EQ(empty.state(), CellState::failed("没有结果"));
}

TEST_F(CompareCellTest, aStreamingEngineAnswersInOnePieceAndAStoppedCardDropsTheAnswer) {
    auto gate = Gate::make();
    auto engine = std::make_shared<WholeAnswerStreamingEngine>(gate);
    CompareCell& whole = cell(CompareColumn::Engine{engine}, "Hello");
    std::vector<CellState> seen;
    QObject::connect(&whole, &CompareCell::stateChanged, [&] { seen.push_back(whole.state()); });
    whole.start();
    // The engine counts before it waits at the gate, so from here on the request is known to be
    // held.
    ASSERT_TRUE(waitFor([&] { return engine->calls() == 1; }));
    // Any partial update waiting in the event queue would be delivered here and show in the check
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(whole.state(), CellState::loading()) << "nothing shows before the whole answer";
    gate->open();
    ASSERT_TRUE(waitFor([&] { return ended(whole); }));
    // One signal is recorded for the whole run. The start sent none, because the card was already
    // in the loading state.
    EXPECT_EQ(seen, (std::vector<CellState>{CellState::result("Hola")})) << "one move, no pieces";

    // Stopped while answering: the card says so, and the answer that comes later changes nothing.
    auto held = Gate::make();
    auto slow = std::make_shared<WholeAnswerStreamingEngine>(held);
    CompareCell& stopped = cell(CompareColumn::Engine{slow}, "Again");
    stopped.start();
    ASSERT_TRUE(waitFor([&] { return slow->calls() == 1; }));
    // Stopping takes effect within the call: the state is checked on the next line without pumping
    // events.
    stopped.stop();
    EXPECT_EQ(stopped.state(), CellState::failed(CompareCell::stoppedMessage));
    held->open();
    // The late answer gets its chance to arrive here; without the wait the check below would pass
    // before anything could go wrong.
    settle();
    EXPECT_EQ(stopped.state(), CellState::failed(CompareCell::stoppedMessage));

    // A card that never started stays as it was and never starts.
    CompareCell& unseen = cell(CompareColumn::Engine{engine}, "Never");
    // Stopping is final even before the first run: the start that follows is refused and runs()
    // stays 0. The state is not turned into the stopped message, since nothing was under way.
    unseen.stop();
    unseen.start();
    EXPECT_EQ(unseen.runs(), 0);
    EXPECT_EQ(unseen.state(), CellState::loading());
}

TEST_F(CompareCellTest, theOnDeviceCardConvertsChineseScriptsAndNamesEachDirectionProblem) {
    auto scripted = std::make_shared<ScriptedTranslator>();

    // Simplified to Traditional: converted at once, the translator never asked.
    CompareCell& script = cell(onDevice(scripted), "汉语很难学", "zh-Hans", "zh-Hant");
    // The conversion is done inside start, so the result can be checked with no wait. The second
    // part of the result is the footnote, which tells the reader that only the character forms
    // were changed.
    script.start();
    EXPECT_EQ(script.state(), CellState::result("漢語很難學", "简繁转换 · 仅字形"));

    // A direction nothing provides: said at once, without a preparation.
    scripted->available = Availability::unsupported();
    CompareCell& unsupported = cell(onDevice(scripted), "Hello there", "en", "ja");
    unsupported.start();
    ASSERT_TRUE(waitFor([&] { return ended(unsupported); }));
    EXPECT_EQ(unsupported.state(), CellState::failed("不支持该方向"));
    // Both counts are still 0 after two cards, so the script conversion did not reach the
    // translator either.
    EXPECT_EQ(scripted->prepareCalls, 0);
    EXPECT_EQ(scripted->translateCalls, 0);

    // A missing pack: the first card of a direction tries once (this translator names the
    // package), later cards of that direction say it at once; the direction is noted missing.
    scripted->available = Availability::supported("apertium-en-fr");
    scripted->prepareRefusal =
        std::make_exception_ptr(SystemTranslationError::packNotInstalled("apertium-en-fr"));
    CompareCell& first = cell(onDevice(scripted), "Good morning", "en", "fr");
    first.start();
    ASSERT_TRUE(waitFor([&] { return ended(first); }));
    EXPECT_EQ(first.state(), CellState::failed(SystemTranslationError::packNotInstalledMessage(
                                 std::string("apertium-en-fr"))));
    // The source is "en-US" here and was "en" before, yet both count as the direction en→fr. The
    // second card therefore finds the first one's note and does not prepare again.
    CompareCell& again = cell(onDevice(scripted), "Good night", "en-US", "fr");
    again.start();
    ASSERT_TRUE(waitFor([&] { return ended(again); }));
    // The wording is the general one without a package name: the name came with the translator's
    // refusal, and this card did not ask.
    EXPECT_EQ(again.state(), CellState::failed("语言包未装（可到模型市场安装）"));
    EXPECT_EQ(scripted->prepareCalls, 1);
    ASSERT_EQ(prompter.missingPairs().size(), 1u);
    EXPECT_EQ(prompter.missingPairs()[0].id(), "en→fr");

    // A preparation that works: noted installed, then translated.
    scripted->prepareRefusal = nullptr;
    // English to German has not been noted missing, so this card does try a preparation although
    // the availability is still only supported. The package name in it is the French one, which
    // plays no part once the preparation succeeds.
    CompareCell& prepared = cell(onDevice(scripted), "Good evening", "en", "de");
    prepared.start();
    ASSERT_TRUE(waitFor([&] { return ended(prepared); }));
    EXPECT_EQ(prepared.state(), CellState::result("译:Good evening"));

    // Installed: translated straight away, and a direction noted missing before is forgotten.
    scripted->available = Availability::installed();
    CompareCell& installed = cell(onDevice(scripted), "Good morning", "en", "fr");
    installed.start();
    ASSERT_TRUE(waitFor([&] { return ended(installed); }));
    EXPECT_EQ(installed.state(), CellState::result("译:Good morning"));
    // The list is empty, so the en→fr note has been removed and the German card left none behind.
    EXPECT_TRUE(prompter.missingPairs().empty());
}

TEST_F(CompareCellTest, theOnDeviceCardsTimeLimitsAndFailures) {
    struct Case {
        std::string name;
        std::function<void(ScriptedTranslator&)> arrange;
        // The time limit that ends it; 0 when it ends without one.
        int limitSeconds;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"a preparation beyond 20 s",
         [](ScriptedTranslator& t) {
             // Supported, not installed, because a card prepares only a direction that still needs
             // it; with the default the hang would not be reached.
             t.available = Availability::supported("apertium-en-it");
             t.hangPrepare = true;
         },
         20, "语言包未就绪"},
        {"a translation beyond 12 s", [](ScriptedTranslator& t) { t.hangTranslate = true; }, 12,
         "响应超时"},
        {"a translator that fails",
         [](ScriptedTranslator& t) {
             t.translateFailure = std::make_exception_ptr(SystemTranslationError::translatorDied());
         },
         0, "系统翻译失败"},
        {"an empty answer", [](ScriptedTranslator& t) { t.answer.clear(); }, 0, "系统翻译失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scripted = std::make_shared<ScriptedTranslator>();
        c.arrange(*scripted);
        CompareCell& timed = cell(onDevice(scripted), "Ciao a tutti " + c.name, "en", "it");
        timed.start();
        if (c.limitSeconds > 0) {
            // The clock may move only once the card's time limit is waiting on it. Moved earlier,
            // the advance would be spent before the limit began to count.
            ASSERT_TRUE(waitFor([&] { return clock.sleepers() >= 1; }));
            // The limit is approached in two steps: for 20 s the clock goes to 19 s, where the
            // card must still be running after 100 ms of real time, and then by 1 s to the limit
            // itself. This catches a limit that is too short as well as one that is too long.
            clock.advance(std::chrono::seconds(c.limitSeconds - 1));
            EXPECT_FALSE(waitFor([&] { return ended(timed); }, 100ms)) << "ended before its limit";
            clock.advance(1s);
        }
        ASSERT_TRUE(waitFor([&] { return ended(timed); }));
        // A hung call ends by throwing CancellationError when it is stopped, but the card shows
        // the message of the time limit and not that of a cancellation.
        EXPECT_EQ(timed.state(), CellState::failed(c.shown));
    }
}

TEST_F(CompareCellTest, withoutATargetOrADetectableSourceTheTranslatorChoosesUnchecked) {
    auto scripted = std::make_shared<ScriptedTranslator>();
    // A target of "auto" reaches the translator as nullopt, while the stated source is passed on
    // as "en".
    CompareCell& anyTarget = cell(onDevice(scripted), "Hello there, friend", "en", "auto");
    anyTarget.start();
    ASSERT_TRUE(waitFor([&] { return ended(anyTarget); }));
    // Three spaces give the detector nothing to go by, so the source is left open and only "es" is
    // passed. The scripted answer is "译:" and the spaces, which is not blank.
    CompareCell& blank = cell(onDevice(scripted), "   ", "auto", "es");
    blank.start();
    ASSERT_TRUE(waitFor([&] { return ended(blank); }));
    EXPECT_EQ(scripted->availabilityCalls, 0) << "no direction to check";
    // The first card had finished before the second was started, so the order of the entries is
    // fixed.
    ASSERT_EQ(scripted->languages.size(), 2u);
    EXPECT_EQ(
        scripted->languages[0],
        (std::pair<std::optional<std::string>, std::optional<std::string>>{"en", std::nullopt}));
    EXPECT_EQ(
        scripted->languages[1],
        (std::pair<std::optional<std::string>, std::optional<std::string>>{std::nullopt, "es"}));
    // The blank text's answer is the translator's own; an empty one would have failed.
    EXPECT_EQ(blank.state().kind, CellState::Kind::text);
}

TEST_F(CompareCellTest, theRealApertiumTranslatesEnglishToSpanishAndDetectsTheSource) {
    CompareCell& real = cell(onDevice(sharedApertium()), "Hello, world.", "auto", "es");
    real.start();
    ASSERT_TRUE(waitFor([&] { return ended(real); }, 10s));
    ASSERT_EQ(real.state().kind, CellState::Kind::text) << real.state().text;
    // Only one word is looked for, so the test does not depend on the exact wording the installed
    // language data produces.
    EXPECT_NE(real.state().text.find("mundo"), std::string::npos) << real.state().text;
    EXPECT_FALSE(real.state().footnote);
}

// Cells whose runs are stopped or destroyed at every stage, thousands of times, with their
// work still going on other threads: nothing reaches a cell that is gone or stopped, and
// every finished cell shows its engine's answer.
TEST_F(CompareCellTest, cellsStoppedOrGoneWhileTheirWorkRunsNeverHearFromIt) {
    auto engine = FakeEngine::answering("cloud.fast", "快", "ok");
    auto scripted = std::make_shared<ScriptedTranslator>();
    // The parity of the round picks the kind of column and its remainder by 3 picks the ending.
    // Within six rounds each kind meets each ending: round 2 lets an engine card finish, round 5
    // an on-device one.
    constexpr int rounds = 3000;
    int finished = 0;
    for (int round = 0; round < rounds; ++round) {
        CompareColumn::Kind kind = round % 2 == 0
                                       ? CompareColumn::Kind{CompareColumn::Engine{engine}}
                                       : CompareColumn::Kind{onDevice(scripted)};
        // This local pointer hides the fixture's helper of the same name. The card dies at the end
        // of its round instead of in TearDown, whatever its work is doing.
        auto cell = CompareCell::make({"c", "c", false, kind},
                                      TranslationRequest{"Hello there", "en", "es", std::nullopt});
        cell->start();
        switch (round % 3) {
        case 0: // gone at once
            cell.reset();
            break;
        case 1: // stopped, then gone after its work may have answered
        {
            // In rounds such as 7 and 28 the events are pumped first, so an answer may already be
            // shown when the stop comes. In the others the card is normally still loading.
            if (round % 7 == 0) QCoreApplication::processEvents();
            // No events are handled between this reading and the stop, so an answer cannot slip in
            // between. Stopping turns a loading card into a failed one but leaves a finished
            // card's answer alone.
            const CellState before = cell->state();
            cell->stop();
            const CellState expected = before.kind == CellState::Kind::loading
                                           ? CellState::failed(CompareCell::stoppedMessage)
                                           : before;
            EXPECT_EQ(cell->state(), expected);
            // An answer that was already queued when the card was stopped is delivered now, and it
            // must be dropped.
            QCoreApplication::processEvents();
            EXPECT_EQ(cell->state(), expected);
            break;
        }
        case 2: // left to finish
            ASSERT_TRUE(waitFor([&] { return cell->isFinished(); }));
            EXPECT_EQ(cell->state().kind, CellState::Kind::text);
            ++finished;
            break;
        }
        if (round % 100 == 0) QCoreApplication::processEvents();
    }
    settle();
    // A third of the 3000 rounds, those with remainder 2, run to their end, which makes 1000.
    EXPECT_EQ(finished, rounds / 3);
}

// A card scrolled away and back, thousands of times, with the old request's answer still on its
// way: the card ends showing the answer of its newest request, never a cancelled one's.
TEST_F(CompareCellTest, aCardScrolledAwayAndBackShowsOnlyItsNewestRequestsAnswer) {
    // The engine's lambda holds its own share of the counter, so a request still running on
    // another thread can read it safely after the test has moved on.
    auto epoch = std::make_shared<std::atomic<int>>(0);
    auto engine =
        std::make_shared<FakeEngine>("cloud.e", "E", false, [epoch](const TranslationRequest&) {
            // The number is read when the engine gets to run, and the yield makes it likelier that
            // the card is cancelled meanwhile. A cancelled request that reads late names the
            // newest number too, which does no harm; one that read early carries an older number
            // and gives itself away.
            const int asked = epoch->load();
            std::this_thread::yield();
            return TranslationResult{"第 " + std::to_string(asked) + " 次", "",
                                     ProcessingPath::cloud("E"), 0};
        });
    constexpr int rounds = 1000;
    for (int round = 0; round < rounds; ++round) {
        auto cell = CompareCell::make({"c", "c", false, CompareColumn::Engine{engine}},
                                      TranslationRequest{"Hello", "en", "es", std::nullopt});
        cell->start();
        if (round % 3 == 1) QCoreApplication::processEvents(); // the first answer may be shown
        // Unlike a stop, a cancel leaves the card able to start again.
        cell->cancel();
        // The counter is raised before the second start, so the new request is sure to read the
        // new number. In round 0 it goes from 0 to 1 and the card must end with "第 1 次".
        const int newest = ++*epoch;
        cell->start();
        // The text is awaited, not the finished state, so that an older answer shown for a moment
        // does not end the wait.
        ASSERT_TRUE(waitFor([&] {
            return cell->state().text == "第 " + std::to_string(newest) + " 次";
        })) << "round "
            << round << ": " << cell->state().text;
        // The cancelled request may still be on its way when the new answer shows, so the state is
        // checked again after it has had time to land.
        settle();
        ASSERT_EQ(cell->state(), CellState::result("第 " + std::to_string(newest) + " 次"))
            << "round " << round << ": an older answer came after the newest";
    }
}

} // namespace
} // namespace quillora::test
