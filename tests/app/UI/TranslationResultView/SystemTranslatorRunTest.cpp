/*
 * Runs on-device translations end to end through a view model and an EngineDrivenRun, then checks
 * what was published, cached, logged and measured. Before each test the fixture wraps the shared
 * Apertium translator in a RecordingTranslator, whose counters tell a run that reached the
 * translator from one answered by a short cut. show() configures the view model, starts watching
 * it and then starts the run, and the test waits for the end before it compares anything. Where a
 * case needs a hang, a late answer or a busy translator, the test swaps in a lambda or
 * OneAtATimeTranslator. Time limits are reached by moving the fixture's clock by hand, not by
 * waiting for real.
 */
#include "tests/app/UI/TranslationResultView/TranslationRunFixture.hpp"

#include "core/Base/Cancellation.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationError.hpp"
#include "core/Models/ChineseScript.hpp"
#include "core/Models/TranslationSourceDetector.hpp"
#include "platform/language/LanguageServices.hpp"
#include "tests/support/MemoryLogSink.hpp"

#include <condition_variable>

using namespace quillora;
using namespace quillora::test;

namespace {

// Forwards to another translator (the real Apertium one by default) and counts what it was
// asked; a test may replace the translation itself.
class RecordingTranslator final : public SystemTranslator {
public:
    using Translate =
        std::function<std::string(const std::string&, const std::optional<std::string>&,
                                  const std::optional<std::string>&, std::stop_token)>;

    explicit RecordingTranslator(std::shared_ptr<SystemTranslator> inner)
        : inner_(std::move(inner)) {}

    SystemLanguageAvailability availability(const std::string& source,
                                            const std::string& target) const override {
        // The counter is mutable because this method is const. The answer still comes from the
        // inner translator, so counting changes nothing for the run.
        ++availabilityCalls;
        return inner_->availability(source, target);
    }
    std::vector<SystemLanguageDirection> installedDirections() const override {
        return inner_->installedDirections();
    }
    std::vector<SystemLanguageDirection> supportedDirections() const override {
        return inner_->supportedDirections();
    }
    void prepare(const std::string& source, const std::string& target,
                 std::stop_token stop) override {
        ++prepareCalls;
        inner_->prepare(source, target, stop);
    }
    std::string translate(const std::string& text, const std::optional<std::string>& source,
                          const std::optional<std::string>& target, std::stop_token stop) override {
        {
            // The call may come from a run's own thread, so the list is guarded while it grows.
            // The tests read it without the lock, and therefore after the run has ended.
            std::lock_guard lock(mutex);
            asked.push_back({source, target});
        }
        // Counted before any work is done, so a call that later throws or hangs still shows up in
        // translateCalls.
        ++translateCalls;
        if (replacement) return replacement(text, source, target, stop);
        return inner_->translate(text, source, target, stop);
    }

    // Empty means that translate() forwards to the inner translator. It is read without the lock,
    // so a test sets it before show() starts the run that will use it.
    Translate replacement;
    mutable std::atomic<int> availabilityCalls{0};
    std::atomic<int> prepareCalls{0};
    std::atomic<int> translateCalls{0};
    std::mutex mutex;
    // The language pair of each translate() call in order, source first. A nullopt is a language
    // the run left open.
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> asked;

private:
    std::shared_ptr<SystemTranslator> inner_;
};

// Serves one call at a time, as the translator's pipeline does. Its first translation takes
// as long as nobody stops it; the others answer at once.
class OneAtATimeTranslator final : public SystemTranslator {
public:
    SystemLanguageAvailability availability(const std::string&, const std::string&) const override {
        return SystemLanguageAvailability::installed();
    }
    std::vector<SystemLanguageDirection> installedDirections() const override { return {}; }
    std::vector<SystemLanguageDirection> supportedDirections() const override { return {}; }
    void prepare(const std::string&, const std::string&, std::stop_token) override {}
    // Call 1 takes the translator, sets busy_ and waits until its token is stopped. That wait
    // releases the mutex, so call 2 can enter, finds busy_ set and queues. When call 1 is stopped
    // it clears busy_, wakes the queue and throws, and call 2 then returns its text in guillemets.
    std::string translate(const std::string& text, const std::optional<std::string>&,
                          const std::optional<std::string>&, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        // The wait returns the predicate's value, so false means the token was stopped while
        // another call was still being served. Such a call leaves without being counted and
        // without touching busy_, which belongs to the other one.
        if (!changed_.wait(lock, stop, [&] { return !busy_; })) throw CancellationError{};
        busy_ = true;
        // Counted once the turn is taken, so a test that sees calls() == 1 knows that the first
        // call already holds the translator.
        const int call = ++calls_;
        if (call == 1) {
            // The predicate is never true, so a notification cannot end this wait. Getting past it
            // proves that a stop was requested, which is what sawStop_ records.
            changed_.wait(lock, stop, [] { return false; });
            sawStop_ = true;
        }
        // Must come before the throw below. A cancelled first call that left busy_ set would keep
        // the next one queued until that one was stopped too.
        busy_ = false;
        changed_.notify_all();
        if (call == 1) throw CancellationError{};
        return "«" + text + "»";
    }

    int calls() const {
        // A test can poll this while the first call hangs, because the waiting call has given the
        // mutex back.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool sawStop() const {
        std::lock_guard lock(mutex_);
        return sawStop_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool busy_ = false;
    int calls_ = 0;
    bool sawStop_ = false;
};

class SystemRunTest : public TranslationRunFixture {
protected:
    static void SetUpTestSuite() {
        // This static function hides the base class's one of the same name, so the shared set-up
        // has to be called by hand.
        TranslationRunFixture::SetUpTestSuite();
        // The real recogniser (CLD2) and script converter (OpenCC).
        platform::installLanguageServices();
        // Both load their data on first use; not inside a test's wait.
        TranslationSourceDetector::sourceLanguageCode("Loading the recogniser.", "auto");
        ChineseScript::convertedText("漢語", "zh-Hant", "zh-Hans");
    }

    void SetUp() override {
        TranslationRunFixture::SetUp();
        // A new recorder per test starts its counters at zero. A test that needs a different
        // translator assigns `translator` again before it calls show().
        recording = std::make_shared<RecordingTranslator>(sharedApertium());
        translator = recording;
    }

    // The run is built on a raw pointer to the view model. Members are destroyed in reverse order,
    // so vm stays first to outlive the run.
    struct Shown {
        std::unique_ptr<TranslationViewModel> vm;
        std::unique_ptr<EngineDrivenRun> run;
        Published published;
    };
    std::unique_ptr<Shown> show(std::string text, std::string source, std::string target,
                                std::function<void(TranslationViewModel&)> configure = {},
                                EngineDrivenRun::SessionProvider provider = {}) {
        auto shown = std::make_unique<Shown>();
        shown->vm =
            viewModel(std::move(text), Mode::systemLocal(), std::move(source), std::move(target));
        // Configured before the run starts, so the first attempt already sees the engine options
        // and the resolver.
        if (configure) configure(*shown->vm);
        // Watching begins before start(), otherwise a run that ends at once could publish its
        // outcome unseen.
        shown->published.watch(*shown->vm);
        shown->run = std::make_unique<EngineDrivenRun>(shown->vm.get());
        if (provider) shown->run->setSessionProvider(std::move(provider));
        shown->run->start();
        return shown;
    }
    // Moves the hand-driven clock a second at a time until `done()` holds.
    bool advanceUntil(const std::function<bool()>& done, int maxSeconds = 40) {
        for (int s = 0; s < maxSeconds; ++s) {
            if (waitFor(done, 20ms)) return true;
            clock.advance(1s);
        }
        // The last step may have fired a timer whose effect still has to arrive, so the condition
        // gets one longer look.
        return waitFor(done, 200ms);
    }

    std::shared_ptr<RecordingTranslator> recording;
};

// Every on-device failure advises a retry, whatever the machine can run.
FriendlyErrorAdvice retry(const std::string& message) {
    return {message, FriendlyErrorAdvice::Action::retry, "重试"};
}

const std::string installFrEs =
    "所需语言包未安装——请先安装 apertium-fr-es（在终端运行 sudo apt install apertium-fr-es）";
// Takes the place of installFrEs once the install hint for this direction has been raised. The two
// wordings let a test tell whether the hint was raised again.
const std::string frEsStillMissing =
    "该方向需一次性安装系统语言包 apertium-fr-es（在终端运行 sudo apt install apertium-fr-es）"
    "——装好后点「重试」，也可到「模型市场」查看或切换引擎";
const std::string unsupported =
    "本地系统翻译不支持该语言方向——请换目标语言，或切换到大模型 / 云端引擎";

} // namespace

// The on-device run against the installed Apertium pairs: what each direction shows, and
// which short cuts answer without the translator.
TEST_F(SystemRunTest, publishesEachOutcomeOfAnOnDeviceRun) {
    // The status is written as Published records it: "done", or "failed: " followed by the
    // message. A failed row expects no text and the label 本地极速, and asksTranslator says whether
    // translate() should be reached at all.
    struct Case {
        const char* text;
        const char* source;
        const char* target;
        std::string status;
        std::string translated;
        std::string label;
        bool asksTranslator;
    };
    // Besides the real translations, the rows cover equal languages (the text comes back as it
    // is), Traditional to Simplified Chinese (converted without the translator), directions that
    // are not supported, and fr→es, whose pack is not installed.
    const Case cases[] = {
        {"I have a dog.", "en", "es", "done", "Tengo un perro.", "本地 · 系统翻译", true},
        {"I have a dog.", "auto", "es", "done", "Tengo un perro.", "本地 · 系统翻译", true},
        {"El gato es negro.", "es", "en", "done", "The cat is black.", "本地 · 系统翻译", true},
        {"I have a dog.", "en", "en", "done", "I have a dog.", "本地 · 同语种", false},
        // With "auto" only a Chinese, Japanese or Korean target can be the text's own
        // language: English for English goes to the translator, which has no such direction.
        {"The weather is lovely today, and we are going for a walk.", "auto", "en",
         "failed: " + unsupported, "", "本地极速", false},
        {"今天的天气很好，我们去公园散步。", "auto", "zh-Hans", "done",
         "今天的天气很好，我们去公园散步。", "本地 · 同语种", false},
        {"これは日本語で書かれた短い文章です。", "auto", "ja", "done",
         "これは日本語で書かれた短い文章です。", "本地 · 同语种", false},
        {"漢語的發展", "zh-Hant", "zh-Hans", "done", "汉语的发展", "本地 · 简繁转换", false},
        // One Han character does not make an English sentence Chinese.
        {"Hello 世界, this sentence is mostly written in English.", "auto", "zh-Hans",
         "failed: " + unsupported, "", "本地极速", false},
        {"I have a dog.", "en", "ja", "failed: " + unsupported, "", "本地极速", false},
        {"Bonjour à tous.", "fr", "es", "failed: " + installFrEs, "", "本地极速", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.source + "→" + c.target);
        // The counter runs on through the whole table, so a row is judged by whether it rose
        // during its own run. After three translated rows it is already above zero when "en" to
        // "en" must leave it alone.
        const int translateCallsBefore = recording->translateCalls;
        auto shown = show(c.text, c.source, c.target);
        ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
        // The end has been seen; this gives anything published afterwards time to arrive, so the
        // exact list comparisons below would catch a second outcome.
        settle();
        EXPECT_EQ(shown->published.statuses, (std::vector<std::string>{c.status}));
        EXPECT_EQ(shown->vm->targetText(), c.translated);
        EXPECT_EQ(shown->vm->engineLabel(), c.label);
        EXPECT_EQ(recording->translateCalls > translateCallsBefore, c.asksTranslator);
        if (c.status == "done") {
            EXPECT_EQ(shown->vm->failedAdvice(), std::nullopt);
            // The key holds the language codes as they were asked for, so a run with "auto" is
            // stored under "auto" and not under the detected language. Answers that skipped the
            // translator are stored as well.
            EXPECT_EQ(cache.entry(TranslationCache::Key(c.text, c.source, c.target, "local.fast",
                                                        context.version())),
                      (TranslationCache::Entry{c.translated, c.label, true}));
            EXPECT_EQ(shown->published.finished,
                      (std::vector<Published::Finished>{
                          {c.translated, "local.fast", c.label, true, "done"}}));
        } else {
            // "failed: " is eight characters long, so substr(8) leaves the bare message that the
            // advice must repeat.
            EXPECT_EQ(shown->vm->failedAdvice(), retry(c.status.substr(8)));
            EXPECT_TRUE(shown->published.finished.empty());
        }
    }
    // The missing pair is remembered for the model market; the installed one is not.
    EXPECT_EQ(prompter.missingPairs(),
              (std::vector<SystemLanguagePackPrompter::MissingPair>{{"fr", "es"}}));
    // Every run recorded one metric under the on-device engine.
    auto events = metricEvents(std::size(cases));
    // count_if returns a signed number, hence the cast of the table's size. Failed rows and short
    // cuts count too.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& e) { return e.engineID == "local.fast" && e.isLocal; }),
              static_cast<long>(std::size(cases)));
}

// Both cards use the same text, languages and engine, so they share one cache key. The first run
// fills the entry and the second takes its text and label from there, which leaves one cache hit
// among the two metrics.
TEST_F(SystemRunTest, aSecondRunIsAnsweredFromTheCacheWithoutTheTranslator) {
    auto first = show("I have a dog.", "en", "es");
    ASSERT_TRUE(waitFor([&] { return first->published.ended(*first->vm); }));
    const int calls = recording->translateCalls;
    auto second = show("I have a dog.", "en", "es");
    ASSERT_TRUE(waitFor([&] { return second->published.ended(*second->vm); }));
    EXPECT_EQ(second->vm->targetText(), "Tengo un perro.");
    EXPECT_EQ(second->vm->engineLabel(), "本地 · 系统翻译");
    EXPECT_EQ(recording->translateCalls, calls);
    auto events = metricEvents(2);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.cacheHit; }),
              1);
}

// Three attempts in one direction: the first calls prepare() and shows the install hint, the
// second fails with the other wording and leaves prepareCalls at 1, and the retry raises it to 2.
// None of them gets as far as translate().
TEST_F(SystemRunTest, aMissingPackShowsTheInstallHintOncePerDirectionUnlessTheUserRetries) {
    ScopedLogCapture log;
    auto first = show("Bonjour à tous.", "fr", "es");
    ASSERT_TRUE(waitFor([&] { return first->published.ended(*first->vm); }));
    EXPECT_EQ(first->vm->status(), Status::failed(installFrEs));
    EXPECT_EQ(recording->prepareCalls, 1);
    EXPECT_NE(log.sink().allText().find("系统语言包未安装，提示安装"), std::string::npos);

    // An automatic translation of the same direction does not raise the hint again.
    auto second = show("Bonjour à tous.", "fr", "es");
    ASSERT_TRUE(waitFor([&] { return second->published.ended(*second->vm); }));
    EXPECT_EQ(second->vm->status(), Status::failed(frEsStillMissing));
    EXPECT_EQ(second->vm->failedAdvice(), retry(frEsStillMissing));
    EXPECT_EQ(recording->prepareCalls, 1);

    // The user's retry always does.
    second->vm->retry();
    // Waits for this very message, because the card had already ended once with the other wording.
    ASSERT_TRUE(waitFor([&] { return second->vm->status() == Status::failed(installFrEs); }));
    EXPECT_EQ(recording->prepareCalls, 2);
    EXPECT_EQ(recording->translateCalls, 0);
}

TEST_F(SystemRunTest, anUnsupportedDirectionFailsAtOnceWithAnErrorLog) {
    ScopedLogCapture log;
    auto shown = show("I have a dog.", "en", "ja");
    ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
    EXPECT_EQ(shown->vm->status(), Status::failed(unsupported));
    // Neither counter can be negative, so a sum of zero means that both are zero: the direction is
    // turned down before anything is prepared.
    EXPECT_EQ(recording->prepareCalls + recording->translateCalls, 0);
    EXPECT_NE(log.sink().allText().find("系统翻译语言对不支持，快速失败"), std::string::npos);
    // An unsupported direction has no pack to install, so it leaves no missing pair behind.
    EXPECT_TRUE(prompter.missingPairs().empty());
}

// A missing pack with the local model offered: the run moves to the local model once; when
// that fails too, the second missing pack of the same run is a failure, and no notice says the
// local model translated it.
TEST_F(SystemRunTest, aMissingPackFallsBackToTheLocalModelOncePerRun) {
    auto localModel =
        FakeEngine::failing("local.llm", "本地大模型", std::runtime_error("no model"), true);
    // The resolver captures this by reference, so it is declared before `shown` and outlives the
    // view model that holds the resolver.
    std::vector<std::string> modes;
    auto shown = show("Bonjour à tous.", "fr", "es", [&](TranslationViewModel& vm) {
        vm.setEngineOptions({{"local.fast", "本地极速"}, {"local.llm", "本地大模型"}});
        vm.setResolveMode([&](const std::string& id) {
            modes.push_back(id);
            return id == "local.llm" ? Mode::withEngine(localModel) : Mode::systemLocal();
        });
    });
    ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
    settle();
    // The single entry shows two things: the fallback was tried once, and the way back to
    // local.fast did not go through the resolver.
    EXPECT_EQ(modes, (std::vector<std::string>{"local.llm"}));
    EXPECT_EQ(localModel->calls(), 1);
    EXPECT_EQ(shown->vm->notice(), std::nullopt);
    EXPECT_EQ(shown->vm->currentEngineID(), "local.fast");
    EXPECT_EQ(shown->vm->status(), Status::failed(frEsStillMissing))
        << "the hint was shown by the first attempt; the second one only tells";
    // One status for the whole run: neither the first missing pack nor the model's failure was
    // published on its own.
    EXPECT_EQ(shown->published.statuses, (std::vector<std::string>{"failed: " + frEsStillMissing}));
    EXPECT_TRUE(shown->published.finished.empty());
}

TEST_F(SystemRunTest, translationsThatHangOrFailShowTheirMessages) {
    ScopedLogCapture log;
    // `message` is what the user must read and `logged` is a part of what the log must contain.
    // The two differ because the log keeps the cause, such as the 12 s limit, while the card gives
    // advice.
    struct Case {
        const char* name;
        RecordingTranslator::Translate translate;
        std::string message;
        std::string logged;
    };
    const Case cases[] = {
        {"hangs past the limit",
         [](const std::string&, const auto&, const auto&, std::stop_token stop) -> std::string {
             // Nobody notifies this condition variable, so the call hangs until the run stops its
             // token. The card must then name the time-out, although what the translator throws is
             // a cancellation.
             std::mutex m;
             std::condition_variable_any cv;
             std::unique_lock lock(m);
             cv.wait(lock, stop, [] { return false; });
             throw CancellationError{};
         },
         "本地系统翻译响应超时，请重试或切换引擎",
         "系统翻译失败：System Translation timed out after 12s"},
        {"fails",
         [](const std::string&, const auto&, const auto&, std::stop_token) -> std::string {
             throw SystemTranslationError::translatorDied();
         },
         "本地系统翻译暂不可用：请按提示安装系统语言包，或到设置切换引擎",
         "系统翻译失败：系统翻译进程意外退出，请重试"},
        {"answers nothing",
         [](const std::string&, const auto&, const auto&, std::stop_token) {
             // A lone space holds no words, so it is handled as a failure and not shown as an
             // empty translation.
             return std::string(" ");
         },
         "本地系统翻译暂不可用：请按提示安装系统语言包，或到设置切换引擎", "系统翻译失败："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recording->replacement = c.translate;
        auto shown = show("I have a dog.", "en", "es");
        ASSERT_TRUE(advanceUntil([&] { return shown->published.ended(*shown->vm); }));
        EXPECT_EQ(shown->vm->status(), Status::failed(c.message));
        EXPECT_EQ(shown->vm->failedAdvice(), retry(c.message));
        EXPECT_NE(log.sink().allText().find(c.logged), std::string::npos) << log.sink().allText();
        // The next round assigns `replacement`, which is read without a lock, so this run gets
        // time to finish with it first.
        settle();
    }
    auto events = metricEvents(std::size(cases));
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return !e.success; }),
              static_cast<long>(std::size(cases)));
}

TEST_F(SystemRunTest, aSessionThatNeverBeginsFailsAfterTheWatchdogWithoutAMetric) {
    // The provider takes the session request and does nothing with it, so no session begins and
    // the status stays at translating until the watchdog acts.
    auto shown = show("I have a dog.", "en", "es", {}, [](auto) {});
    waitFor([] { return false; }, 50ms); // the watchdog sleeps: nothing may happen meanwhile
    EXPECT_EQ(shown->vm->status(), Status::translating());
    ASSERT_TRUE(advanceUntil([&] { return shown->published.ended(*shown->vm); }));
    EXPECT_EQ(shown->vm->status(), Status::failed("本地系统翻译未启动，请重试或切换引擎"));
    EXPECT_EQ(shown->vm->failedAdvice(), retry("本地系统翻译未启动，请重试或切换引擎"));
    settle();
    // Nothing was translated or even attempted, so there is nothing to measure. The failed
    // translations of the test above do leave metrics.
    EXPECT_TRUE(metrics.recentEvents().empty());

    // A session that began is left to its own limits.
    auto begun = show("I have a dog.", "en", "es");
    ASSERT_TRUE(waitFor([&] { return begun->published.ended(*begun->vm); }));
    // Moves time on after a finished run. A watchdog still waiting for this card would fire now
    // and replace the done status with its failure.
    clock.advance(20s);
    settle();
    EXPECT_EQ(begun->vm->status(), Status::done());
}

// The first call is held at the gate while a retry gets its own answer. The gate opens only after
// that, so "viejo" arrives when "nuevo" is already on the card, and it must reach neither the
// card, the cache nor the metrics.
TEST_F(SystemRunTest, aLateAnswerAfterARetryIsDroppedAndNotCached) {
    auto release = Gate::make();
    std::atomic<int> call{0};
    recording->replacement = [&](const std::string&, const auto&, const auto&, std::stop_token) {
        if (++call == 1) {
            // Deliberately ignores the stop token, as a translator that cannot be interrupted
            // would. The five seconds keep a failing test from hanging.
            release->waitOpen(5s);
            return std::string("viejo");
        }
        return std::string("nuevo");
    };
    auto shown = show("I have a dog.", "en", "es");
    // The retry has to come while the first call is inside the translator; any earlier, there
    // would be no late answer to drop.
    ASSERT_TRUE(waitFor([&] { return call == 1; }));
    shown->vm->retry();
    ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
    release->open();
    // Also lets the released call leave the lambda, which refers to local variables of this test.
    settle();
    EXPECT_EQ(shown->vm->targetText(), "nuevo");
    EXPECT_EQ(shown->published.texts, (std::vector<std::string>{"nuevo"}));
    EXPECT_EQ(shown->published.finished.size(), 1u);
    EXPECT_EQ(cache
                  .entry(TranslationCache::Key("I have a dog.", "en", "es", "local.fast",
                                               context.version()))
                  ->text,
              "nuevo");
    auto events = metricEvents(1);
    EXPECT_EQ(events.size(), 1u) << "the cancelled run records nothing";
}

// A card closed while the translator works frees it at once: the next card in that direction
// is answered without waiting for the closed card's time limit (the clock never moves here).
TEST_F(SystemRunTest, aClosedCardStopsTheTranslatorAtOnceAndTheNextRequestDoesNotWaitBehindIt) {
    auto slow = std::make_shared<OneAtATimeTranslator>();
    translator = slow;
    auto closed = show("I have a dog.", "en", "es");
    // From here on the first card holds the translator, so the second card would have to queue
    // behind it.
    ASSERT_TRUE(waitFor([&] { return slow->calls() == 1; }));
    // The view model and its watcher stay alive, so the test can still check that nothing was
    // published after the run went away.
    closed->run.reset(); // the card goes, and with it the view that drives its run

    auto next = show("I have a cat.", "en", "es");
    ASSERT_TRUE(waitFor([&] { return next->published.ended(*next->vm); }))
        << "the next request waited behind the closed card";
    EXPECT_EQ(next->vm->status(), Status::done());
    EXPECT_EQ(next->vm->targetText(), "«I have a cat.»");
    EXPECT_TRUE(slow->sawStop());
    settle();
    EXPECT_TRUE(closed->published.statuses.empty()) << "the closed card publishes nothing";
    EXPECT_EQ(metricEvents(1).size(), 1u) << "the stopped translation records nothing";
}

// A language left open reaches the translator as nullopt: the target when it is "auto", the source
// when it is "auto" and the text gives nothing to detect. Without two known languages there is no
// direction to look up, so availabilityCalls stays at zero over both rows.
TEST_F(SystemRunTest, openLanguagesSkipTheAvailabilityCheck) {
    recording->replacement = [](const std::string& text, const auto&, const auto&,
                                std::stop_token) { return "«" + text + "»"; };
    struct Case {
        const char* source;
        const char* target;
        std::optional<std::string> askedSource;
        std::optional<std::string> askedTarget;
    };
    const Case cases[] = {
        {"en", "auto", "en", std::nullopt},
        {"auto", "es", std::nullopt, "es"}, // nothing to detect in digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + "→" + c.target);
        // Emptied before the run starts, so that entry 0 belongs to this row.
        recording->asked.clear();
        auto shown = show("12345 67890", c.source, c.target);
        ASSERT_TRUE(waitFor([&] { return shown->published.ended(*shown->vm); }));
        EXPECT_EQ(shown->vm->targetText(), "«12345 67890»");
        ASSERT_EQ(recording->asked.size(), 1u);
        EXPECT_EQ(recording->asked[0].first, c.askedSource);
        EXPECT_EQ(recording->asked[0].second, c.askedTarget);
    }
    EXPECT_EQ(recording->availabilityCalls, 0);
}
