/*
 * Exercises reading text aloud in layers: the espeak-ng synthesizer by itself, SpeechService on
 * top of it with a fake output, the same service with cloud synthesizers, and finally the real
 * audio output. The fixture hands the service a RecordingOutput, so a test calls speak(), turns
 * the event loop until the samples or encoded bytes it expects have arrived, and then inspects
 * them. The recorded order of "stop", "samples" and "encoded" shows which utterance was cut off
 * and which got through. Tests that expect nothing to happen drain the event loop for a while
 * before they look. The cloud tests add a loopback HTTP server and a held secret store, so that
 * credentials, consent and signatures run through the real request code.
 */
#include "app/Platform/SpeechService.hpp"
#include "core/Engines/Auxiliary/BaiduOAuth.hpp"
#include "core/Engines/SigningKit.hpp"
#include "core/Engines/YoudaoTranslateEngine.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "platform/speech/EspeakSynthesizer.hpp"
#include "platform/speech/QtSpeechOutput.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/HeldSecretStore.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/MemoryLogSink.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace quillora;
using platform::EspeakSynthesizer;
using platform::SpeechAudio;
using test::pumpUntil;

namespace {

// The identifiers a finished SpeechAudio reports in its voice field, which differ from the names
// voiceName() returns: zh-CN maps to "cmn-latn-pinyin" there and comes back from a synthesis as
// this one.
constexpr const char* mandarinVoice = "sit/cmn-Latn-pinyin";
constexpr const char* englishVoice = "gmw/en";
// The start of the log line for a failed cloud request. Tests count the lines that contain it, and
// some also match what follows it, a full-width colon and the reason.
constexpr const char* fallbackLine = "云端语音合成失败，回落系统语音";

// A few seconds of speech per sentence; enough sentences that a synthesis that ignores a stop
// would run for many seconds.
std::string longEnglish(int sentences) {
    // Eleven words a sentence: at the normal 175 words a minute, 20 sentences last about 75
    // seconds and 200 about twelve and a half minutes.
    std::string text;
    for (int i = 0; i < sentences; ++i)
        text += "This sentence is long enough to be heard for a while. ";
    return text;
}

// Records what the service hands to the audio output, as the real one would receive it.
class RecordingOutput : public platform::SpeechOutput {
public:
    void playSamples(SpeechAudio audio) override {
        events.push_back("samples");
        samples.push_back(std::move(audio));
    }
    // The event is noted before the bytes are judged, so a refused answer still leaves "encoded"
    // in events while the encoded list stays as it was. Returning false is what makes the service
    // turn to the system voice.
    bool playEncoded(std::string bytes) override {
        events.push_back("encoded");
        if (!platform::QtSpeechOutput::looksLikeAudio(bytes)) return false;
        encoded.push_back(std::move(bytes));
        return true;
    }
    void stop() override { events.push_back("stop"); }

    // Calls in the order they came, across all three methods; the two lists below keep the
    // payloads, and encoded holds just those that were accepted.
    std::vector<std::string> events;
    std::vector<SpeechAudio> samples;
    std::vector<std::string> encoded;
};

// An output on a machine without sound: it plays nothing and says why, as the real one does.
class SilentOutput : public RecordingOutput {
public:
    // The utterance is still recorded, so a test can count attempts by samples.size() even though
    // each one also reports a problem.
    void playSamples(SpeechAudio audio) override {
        RecordingOutput::playSamples(std::move(audio));
        tellProblem("没有可用的音频输出设备");
    }
};

// Turns the event loop for a short while so that any result still in flight arrives.
void drainEvents(std::chrono::milliseconds span = std::chrono::milliseconds(150)) {
    // Used where a test must show that something does not arrive: the whole span always passes,
    // because there is no condition that could end the wait early.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < span.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Counts records, not occurrences: a message that holds the needle twice counts once.
std::size_t linesContaining(const test::MemoryLogSink& sink, std::string_view needle) {
    std::size_t count = 0;
    for (const LogRecord& record : sink.records())
        if (record.message.find(needle) != std::string::npos) ++count;
    return count;
}

} // namespace

// --- the system voice itself: real espeak-ng ---

TEST(EspeakSynthesizer, speaksEachLanguageWithItsVoice) {
    struct Case {
        std::string text;
        std::optional<std::string> language;
        std::string voice;
    };
    // The order matters: a voice that is not found must not leave the previous one selected.
    const std::vector<Case> cases = {
        {"Hello, how are you today?", "en", englishVoice},
        {"今天天气很好，我们去公园散步吧。", "zh-CN", mandarinVoice},
        {"這是繁體中文的句子。", "zh-TW", mandarinVoice},
        {"Good morning.", "xx-YY", englishVoice},
        {"早晨，食咗飯未？", "zh-HK", "sit/yue"},
        {"Good morning.", std::nullopt, englishVoice},
        {"Bonjour tout le monde.", "fr-CA", "roa/fr"},
        {"Hello there.", "en-US", "gmw/en-US"},
    };
    for (const Case& c : cases) {
        const SpeechAudio audio = EspeakSynthesizer::shared().synthesize(c.text, c.language, 0.5f);
        // An unknown code such as "xx-YY" and an absent one both end at the English voice, instead
        // of failing or keeping the Cantonese or Mandarin voice of the case before.
        EXPECT_EQ(audio.voice, c.voice) << c.text;
        EXPECT_EQ(audio.sampleRate, 22050) << c.text;
        // Half a second at least: a voice that spells out or skips the text gives far less.
        EXPECT_GT(audio.samples.size(), 11025u) << c.text;
        // The language is the request handed back, not what was spoken: "xx-YY" returns as "xx-YY"
        // although the English voice read it.
        EXPECT_EQ(audio.language, c.language) << c.text;
    }
}

// For Chinese the region decides: HK and MO give Cantonese, also with a script in between as in
// zh-Hant-HK, while TW, CN and a bare zh give Mandarin. Case does not matter, so "EN-us" becomes
// "en-us".
TEST(EspeakSynthesizer, mapsLanguageCodesToVoiceNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"zh-CN", "cmn-latn-pinyin"},
        {"zh-TW", "cmn-latn-pinyin"},
        {"zh", "cmn-latn-pinyin"},
        {"cmn", "cmn-latn-pinyin"},
        {"zh-HK", "yue"},
        {"zh-Hant-HK", "yue"},
        {"zh-MO", "yue"},
        {"EN-us", "en-us"},
        {"ja", "ja"},
    };
    for (const auto& [code, voice] : cases)
        EXPECT_EQ(EspeakSynthesizer::voiceName(code), voice) << code;
}

TEST(EspeakSynthesizer, mapsRatesToWordsPerMinuteAroundTheNormalSpeed) {
    // The values lie on two straight lines that meet at 0.5. Below it, 80 + 190 × rate: 0.3 gives
    // 137, and 0.25 gives 127.5, rounded to 128. Above it, 175 + 350 × (rate − 0.5): 0.65 gives
    // 227.5, rounded to 228. Rates outside 0 to 1 are clamped to the ends, and NaN counts as the
    // normal speed.
    const std::vector<std::pair<float, int>> cases = {
        {0.0f, 80},  {0.3f, 137}, {0.5f, 175},  {0.65f, 228},         {1.0f, 350},
        {-1.0f, 80}, {4.0f, 350}, {0.25f, 128}, {std::nanf(""), 175},
    };
    for (const auto& [rate, wpm] : cases)
        EXPECT_EQ(EspeakSynthesizer::wordsPerMinute(rate), wpm) << rate;

    // The rate reaches espeak-ng: the same sentence lasts clearly longer at the slow end.
    const std::string text = "The quick brown fox jumps over the lazy dog.";
    const SpeechAudio slow = EspeakSynthesizer::shared().synthesize(text, "en", 0.3f);
    const SpeechAudio fast = EspeakSynthesizer::shared().synthesize(text, "en", 0.65f);
    EXPECT_EQ(slow.wordsPerMinute, 137);
    EXPECT_EQ(fast.wordsPerMinute, 228);
    // The nominal speeds differ by 228 / 137, about 1.66 times; asking for 1.3 leaves room for
    // parts of an utterance that do not stretch with the rate.
    EXPECT_GT(static_cast<double>(slow.samples.size()),
              1.3 * static_cast<double>(fast.samples.size()));
}

// There are two ways to interrupt, the synthesizer's own stop() and a stop token passed to the
// call, and both must leave the shared synthesizer fit for the next text.
TEST(EspeakSynthesizer, stopEndsARunningSynthesisAndSparesTheNextOne) {
    const std::string text = longEnglish(200); // some ten minutes of speech
    const SpeechAudio reference = EspeakSynthesizer::shared().synthesize("Short.", "en", 0.5f);

    for (const bool byToken : {false, true}) {
        std::stop_source source;
        SpeechAudio interrupted;
        std::thread speaking([&] {
            interrupted =
                EspeakSynthesizer::shared().synthesize(text, "en", 0.5f, source.get_token());
        });
        // Gives the thread time to get into the synthesis, since the stop is meant to meet one
        // that is already running.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (byToken)
            source.request_stop();
        else
            EspeakSynthesizer::shared().stop();
        // The join has to come before interrupted is read: the other thread assigns it when
        // synthesize() returns.
        speaking.join();
        EXPECT_LT(interrupted.samples.size(), 22050u * 60)
            << "less than a minute of the ten was made";

        const SpeechAudio after = EspeakSynthesizer::shared().synthesize("Short.", "en", 0.5f);
        // Whole and alone: nothing of the interrupted text spills into it. espeak-ng's lengths
        // vary by a few percent from one utterance to the next, so only near-equality holds.
        EXPECT_NEAR(static_cast<double>(after.samples.size()),
                    static_cast<double>(reference.samples.size()),
                    0.1 * static_cast<double>(reference.samples.size()));
    }

    // A token that was stopped before the call must yield no samples at all, where a stop in
    // mid-synthesis may leave some.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(EspeakSynthesizer::shared()
                    .synthesize(text, "en", 0.5f, stopped.get_token())
                    .samples.empty());
}

// --- the service, with the real system voice and a recording output ---

class SpeechServiceTest : public test::DisplayTestSuite {
protected:
    // The service is a member of this base fixture, so without the reset it would outlive the
    // members of a derived one. CloudSpeechPlaybackTest's synthesizer uses that fixture's server,
    // secrets and askedFor, so the service has to go while they still exist.
    void TearDown() override { service.reset(); }

    // Made at the first use and then kept for the whole test, so a rate or a cloud synthesizer set
    // once stays for later calls. Tests that build their own service never create this one.
    app::SpeechService& speech() {
        if (!service)
            service = std::make_unique<app::SpeechService>(output, EspeakSynthesizer::shared());
        return *service;
    }
    // The count is the total since the list was last empty, not the number of new arrivals; that
    // is why loops wait for i + 1. It returns false when five seconds pass without it.
    bool waitForSamples(std::size_t count) {
        return pumpUntil([&] { return output->samples.size() >= count; }, std::chrono::seconds(5));
    }

    std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
    std::unique_ptr<app::SpeechService> service;
};

// The detected language overrides the given one when the two are of different families; within one
// family the given code stands, with its variant. "zh-Hant" is reported as zh-TW, and "en-US"
// keeps its American voice although the text alone would give plain "en".
TEST_F(SpeechServiceTest, choosesTheVoiceFromTheTextAndTheGivenLanguage) {
    struct Case {
        std::string text;
        std::optional<std::string> given;
        std::optional<std::string> language; // the code the voice was chosen for
        std::string voice;
    };
    const std::string chinese = "今天天气很好，我们去公园散步吧。";
    const std::vector<Case> cases = {
        // Chinese passed as English: the families differ, so the text decides.
        {chinese, "en", "zh-CN", mandarinVoice},
        // Same family: the caller's Traditional is kept although the text is Simplified.
        {chinese, "zh-Hant", "zh-TW", mandarinVoice},
        {chinese, std::nullopt, "zh-CN", mandarinVoice},
        {"  The weather is nice today.\n", "en-US", "en-US", "gmw/en-US"},
        {"The weather is nice today.", std::nullopt, "en", englishVoice},
        // Nothing to detect in digits: the caller's language stands, or the default voice speaks.
        {"12345", "fr", "fr", "roa/fr"},
        {"12345", std::nullopt, std::nullopt, englishVoice},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        speech().speak(cases[i].text, cases[i].given);
        ASSERT_TRUE(waitForSamples(i + 1)) << cases[i].text;
        // The last entry belongs to this case because the wait above ended before another
        // utterance was asked for.
        const SpeechAudio& audio = output->samples.back();
        EXPECT_EQ(audio.language, cases[i].language)
            << cases[i].text << " / " << cases[i].given.value_or("-");
        EXPECT_EQ(audio.voice, cases[i].voice) << cases[i].text;
        EXPECT_EQ(audio.wordsPerMinute, 175) << "the default rate is the normal speed";
    }
}

TEST_F(SpeechServiceTest, blankTextLeavesTheCurrentSpeechAlone) {
    speech().speak("Hello there.", "en");
    ASSERT_TRUE(waitForSamples(1));
    // Holds the first call's "stop" and "samples". Comparing the whole list also catches a blank
    // call that would merely stop the speech.
    const std::vector<std::string> before = output->events;

    // The last entry is the ideographic space, which takes several bytes in UTF-8, so a check of
    // single ASCII blanks would take it for text.
    for (const char* blank : {"", "   ", " \n\t\r\n ", "\u3000"})
        speech().speak(blank, "en");
    drainEvents();
    EXPECT_EQ(output->events, before) << "no stop, nothing new";
}

TEST_F(SpeechServiceTest, aNewCallStopsThePreviousUtteranceBeforeItIsHeard) {
    speech().speak(longEnglish(20), "en");
    // No event loop turn lies between the two calls, so the first result cannot have been
    // delivered when the second call comes.
    speech().speak("你好。", std::nullopt);
    ASSERT_TRUE(waitForSamples(1));
    // Gives a late result of the first utterance its chance to arrive; without this the size check
    // could pass too early.
    drainEvents();
    ASSERT_EQ(output->samples.size(), 1u) << "the first utterance never reaches the output";
    EXPECT_EQ(output->samples[0].language, "zh-CN");
    // Each speak() stops the output at once, before its synthesis has finished, hence two stops
    // and a single delivery.
    EXPECT_EQ(output->events, (std::vector<std::string>{"stop", "stop", "samples"}));
}

TEST_F(SpeechServiceTest, everyUtteranceThatCannotBeHeardIsToldToTheProblemHandler) {
    auto silent = std::make_shared<SilentOutput>();
    app::SpeechService service(silent, EspeakSynthesizer::shared());
    std::vector<std::string> told;
    service.speak("Before any handler.", "en"); // only logged: nobody listens yet
    ASSERT_TRUE(pumpUntil([&] { return silent->samples.size() == 1; }));
    // Installing a handler does not replay earlier problems: of the three utterances up to the
    // check, told receives the last two.
    service.setProblemHandler([&](const std::string& message) { told.push_back(message); });
    service.speak("Hello there.", "en");
    ASSERT_TRUE(pumpUntil([&] { return silent->samples.size() == 2; }));
    service.speak("你好。", std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return silent->samples.size() == 3; }));
    // Once per press, so a second press without sound is answered too.
    EXPECT_EQ(told, std::vector<std::string>(2, "无法朗读：没有可用的音频输出设备"));

    // An empty handler takes the old one away. The fourth utterance still reaches the output, but
    // told stays at two.
    service.setProblemHandler({});
    service.speak("After the handler.", "en");
    ASSERT_TRUE(pumpUntil([&] { return silent->samples.size() == 4; }));
    EXPECT_EQ(told.size(), 2u);
}

// Going through both rates shows that the setting is neither fixed at construction nor limited to
// the first change: 0.65 gives 228 words a minute, 0.3 gives 137.
TEST_F(SpeechServiceTest, rateAppliesFromTheNextCall) {
    speech().setRate(0.65f);
    speech().speak("Faster.", "en");
    ASSERT_TRUE(waitForSamples(1));
    speech().setRate(0.3f);
    speech().speak("Slower.", "en");
    ASSERT_TRUE(waitForSamples(2));
    EXPECT_EQ(output->samples[0].wordsPerMinute, 228);
    EXPECT_EQ(output->samples[1].wordsPerMinute, 137);
}

TEST_F(SpeechServiceTest, failedCloudSpeechFallsBackToTheSystemVoiceAtTheRate) {
    struct Case {
        std::string name;
        app::SpeechService::CloudSynthesizer cloud;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"throws",
         [](const std::string&, const std::optional<std::string>&, std::stop_token) -> std::string {
             throw std::runtime_error("服务暂时不可用");
         },
         "服务暂时不可用"},
        {"answers something that is not audio",
         [](const std::string&, const std::optional<std::string>&, std::stop_token) {
             // The request itself succeeds here. It is the output's refusal of these bytes that
             // sets off the fallback, so the logged reason differs from a thrown error's message.
             return std::string("<html>quota exceeded</html>");
         },
         "音频数据无法播放"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh capture for each case, so that the count of one fallback line below does not
        // include the case before.
        test::ScopedLogCapture log;
        // Not the default rate, so the result tells whether the fallback honours the setting: 137
        // words a minute instead of 175.
        speech().setRate(0.3f);
        speech().setCloudSynthesizer(cases[i].cloud);
        speech().speak("Read this aloud.", "en");
        ASSERT_TRUE(waitForSamples(i + 1)) << cases[i].name;
        const SpeechAudio& audio = output->samples.back();
        EXPECT_EQ(audio.wordsPerMinute, 137) << cases[i].name;
        EXPECT_EQ(audio.voice, englishVoice) << cases[i].name;
        EXPECT_EQ(audio.language, "en") << cases[i].name;
        EXPECT_TRUE(output->encoded.empty()) << cases[i].name;

        const auto records = log.sink().records();
        ASSERT_EQ(linesContaining(log.sink(), fallbackLine), 1u) << cases[i].name;
        for (const LogRecord& record : records) {
            if (record.message.find(fallbackLine) == std::string::npos) continue;
            EXPECT_EQ(record.message, std::string(fallbackLine) + "：" + cases[i].reason);
            EXPECT_EQ(record.category, "app");
            EXPECT_EQ(record.level, LogLevel::notice);
        }
    }
}

// A cloud service whose first request hangs until it is cancelled, then ends as `outcome`
// says; later requests answer at once with audio naming their text.
class HangingCloud {
public:
    enum class Outcome { audio, failure };
    explicit HangingCloud(Outcome outcome) : outcome_(outcome) {}

    // The returned function keeps a pointer to this object, so the object must outlive the
    // requests made through it. The "ID3" prefix is what lets RecordingOutput accept the answer as
    // audio.
    app::SpeechService::CloudSynthesizer synthesizer() {
        return [this](const std::string& text, const std::optional<std::string>&,
                      std::stop_token stop) {
            // fetch_add returns the count before the increment: 0 for the first request, which
            // goes on to hang, and 1 or more for later ones, which answer here.
            if (calls_.fetch_add(1) > 0) return "ID3" + text;
            {
                std::unique_lock lock(mutex_);
                entered_ = true;
                changed_.notify_all();
                // Bounded, so a service that never cancels fails the test instead of hanging it.
                changed_.wait_for(lock, stop, std::chrono::seconds(5), [] { return false; });
                // Tells the two ways out of the wait apart: true after a cancellation, false when
                // the five seconds ran out.
                sawStop_ = stop.stop_requested();
            }
            // Set before the outcome is acted on, so that a request which ends by throwing counts
            // as finished too.
            finished_ = true;
            if (outcome_ == Outcome::failure) throw std::runtime_error("请求被取消");
            return "ID3" + text;
        };
    }
    bool entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    bool finished() const { return finished_; }
    bool sawStop() const { return sawStop_; }

private:
    Outcome outcome_;
    std::atomic<int> calls_{0};
    std::mutex mutex_;
    // The _any variant, because the plain condition_variable has no wait that takes a stop token.
    std::condition_variable_any changed_;
    bool entered_ = false;
    // Atomic because the test thread polls these without the lock while the request's thread may
    // be writing them.
    std::atomic<bool> finished_{false};
    std::atomic<bool> sawStop_{false};
};

TEST_F(SpeechServiceTest, aNewCallCancelsTheRunningCloudRequest) {
    for (const auto outcome : {HangingCloud::Outcome::audio, HangingCloud::Outcome::failure}) {
        test::ScopedLogCapture log;
        // The fixture's output is shared by both rounds, so what the first one left must go before
        // the counts below mean anything.
        output->encoded.clear();
        output->samples.clear();
        HangingCloud cloud(outcome);
        speech().setCloudSynthesizer(cloud.synthesizer());

        speech().speak("first", "en");
        // The second call may come only once the first request is inside the cloud; otherwise
        // "second" could be the one that hangs.
        ASSERT_TRUE(pumpUntil([&] { return cloud.entered(); }));
        speech().speak("second", "en");
        // Waits for both ends: the second audio has been played and the cancelled request has
        // returned. The drain after it lets a wrongly delivered first result or fallback show up.
        ASSERT_TRUE(pumpUntil([&] { return output->encoded.size() == 1 && cloud.finished(); }));
        drainEvents();

        EXPECT_TRUE(cloud.sawStop()) << "the network request is told to stop";
        EXPECT_EQ(output->encoded, (std::vector<std::string>{"ID3second"}))
            << "the first audio never plays";
        EXPECT_TRUE(output->samples.empty()) << "no fallback for the cancelled request";
        EXPECT_EQ(linesContaining(log.sink(), fallbackLine), 0u) << "its failure is not logged";
    }
}

TEST_F(SpeechServiceTest, removingTheCloudSynthesizerReturnsToTheSystemVoice) {
    speech().setCloudSynthesizer([](const std::string& text, const std::optional<std::string>&,
                                    std::stop_token) { return "ID3" + text; });
    EXPECT_TRUE(speech().hasCloudSynthesizer());
    speech().speak("one", "en");
    ASSERT_TRUE(pumpUntil([&] { return output->encoded.size() == 1; }));
    // An empty function removes the service, and hasCloudSynthesizer() follows at once. The count
    // of one encoded answer below shows that "two" did not go to the old one.
    speech().setCloudSynthesizer({});
    EXPECT_FALSE(speech().hasCloudSynthesizer());
    speech().speak("two", "en");
    ASSERT_TRUE(waitForSamples(1));
    EXPECT_EQ(output->encoded.size(), 1u);
}

TEST_F(SpeechServiceTest, followAlongRepeatsTheSystemVoiceWithPausesAtTheChosenRate) {
    // Once, for the length of one utterance at the normal rate.
    speech().speak("Practice.", "en");
    ASSERT_TRUE(waitForSamples(1));
    // A copy, because the list grows with later utterances and may move its elements.
    const SpeechAudio once = output->samples[0];
    ASSERT_GT(once.sampleRate, 0);

    // A cloud service is installed but never asked: a repeat must sound the same each time.
    int cloudCalls = 0;
    speech().setCloudSynthesizer(
        [&](const std::string&, const std::optional<std::string>&, std::stop_token) {
            ++cloudCalls;
            return std::string("ID3");
        });
    // Three repeats with 1.4 seconds of pause, not slowed; the blanks around the word are trimmed
    // and add no length.
    speech().speakFollowAlong("  Practice. \n", "en", 3, 1.4, false);
    ASSERT_TRUE(waitForSamples(2));
    const SpeechAudio thrice = output->samples[1];
    EXPECT_EQ(cloudCalls, 0);
    EXPECT_EQ(thrice.wordsPerMinute, 175);
    // The pause in samples: at 22050 a second, 1.4 × 22050 = 30870. Three repeats carry three such
    // pauses, so one also follows the last repeat. The tolerance covers the spoken part alone, as
    // the pauses do not vary.
    const double gap = 1.4 * thrice.sampleRate;
    EXPECT_NEAR(static_cast<double>(thrice.samples.size()),
                3 * (static_cast<double>(once.samples.size()) + gap),
                0.1 * 3 * static_cast<double>(once.samples.size()));
    // Each pause is silence: the last 1.4 s are all zero.
    const auto silence = static_cast<std::size_t>(gap) - 1;
    // Looks at one sample less than the pause, so that cutting 1.4 × rate to a whole number cannot
    // reach back into the speech.
    EXPECT_TRUE(std::all_of(thrice.samples.end() - static_cast<long>(silence), thrice.samples.end(),
                            [](std::int16_t s) { return s == 0; }));

    // Slow: 62 % of the rate, but never below 0.1.
    speech().speakFollowAlong("Practice.", "en", 1, 1.4, true);
    ASSERT_TRUE(waitForSamples(3));
    // 0.5 × 0.62 = 0.31, which is about 139 words a minute.
    EXPECT_EQ(output->samples[2].wordsPerMinute, EspeakSynthesizer::wordsPerMinute(0.5f * 0.62f));
    speech().setRate(0.1f);
    speech().speakFollowAlong("Practice.", "en", 1, 0, true);
    ASSERT_TRUE(waitForSamples(4));
    // 0.1 × 0.62 would be 0.062; the floor lifts it back to 0.1, which is 99 words a minute.
    EXPECT_EQ(output->samples[3].wordsPerMinute, EspeakSynthesizer::wordsPerMinute(0.1f));

    // Blank text and no repeats do nothing; stop() silences at once.
    const std::size_t events = output->events.size();
    speech().speakFollowAlong(" \n ", "en", 3, 1.4, false);
    speech().speakFollowAlong("Practice.", "en", 0, 1.4, false);
    drainEvents();
    // Compares events rather than samples, so that a stray stop from either refused call would be
    // noticed as well.
    EXPECT_EQ(output->events.size(), events);
    speech().speakFollowAlong(longEnglish(20), "en", 3, 1.4, false);
    speech().stop();
    drainEvents(std::chrono::milliseconds(400));
    // The four are the single utterance, the threefold one and the two slow ones.
    EXPECT_EQ(output->samples.size(), 4u) << "a stopped follow-along never reaches the output";
    EXPECT_EQ(output->events.back(), "stop");
}

// --- the cloud speech services on a loopback server speaking their wire formats ---

namespace {

// The two halves of one credential: tests store them joined by a bar, and the fake endpoint uses
// them apart to recompute the signature.
const std::string youdaoKey = "yd-speech-app";
const std::string youdaoSecret = "yd-speech-secret";

// Not playable sound, just opening bytes that the output takes for audio, filled up to size. The
// sizes differ between the endpoints, so a comparison also shows which of them answered. A size
// under four would cut into the opening.
std::string mp3(std::size_t size) {
    std::string bytes = "\xff\xf3\x44\xc4";
    bytes.resize(size, '\x55');
    return bytes;
}

std::string formField(const test::RecordedRequest& r, const std::string& name) {
    for (const auto& [k, v] : test::formFields(r.body))
        if (k == name) return v;
    // A visible marker, so that a field that was not sent is told apart from one sent empty.
    return "<missing>";
}

// Youdao's speech endpoint: audio for a correctly signed form, its JSON error note otherwise.
test::Reply youdaoSpeech(const test::RecordedRequest& r) {
    // Rebuilt from the fields that arrived, with the shortened form of q in place of the whole
    // text. Salt and time change between requests, so the expected value cannot be a constant.
    const std::string expected =
        SigningKit::sha256Hex(youdaoKey + YoudaoTranslateEngine::truncatedInput(formField(r, "q")) +
                              formField(r, "salt") + formField(r, "curtime") + youdaoSecret);
    // The refusal comes with status 200, so it is the body and not the status that tells the
    // client of the failure.
    if (formField(r, "sign") != expected) return test::Reply::json(200, R"({"errorCode":"202"})");
    return test::Reply::text(200, mp3(3000), "audio/mp3");
}

} // namespace

class CloudSpeechPlaybackTest : public SpeechServiceTest {
protected:
    void SetUp() override {
        SpeechServiceTest::SetUp();
        server.on("POST", "/ttsapi", youdaoSpeech);
        server.on("POST", "/oauth/2.0/token",
                  test::Reply::json(200, R"({"access_token":"24.speech","expires_in":2592000})"));
        server.on("POST", "/text2audio", test::Reply::text(200, mp3(500), "audio/mp3"));
    }
    // Sends both services to the loopback server and replaces the consent question with one that
    // notes the name it was asked about and answers from allow.
    app::SpeechService::CloudSynthesizer cloudFor(const std::string& serviceID) {
        app::CloudSpeechEndpoints endpoints;
        endpoints.youdao = server.baseURL();
        endpoints.baidu = server.baseURL();
        endpoints.baiduOAuth = &oauth;
        return app::SpeechService::cloudSynthesizerFor(
            serviceID, secrets,
            [this](const std::string& name, std::stop_token) {
                askedFor.push_back(name);
                return allow.load();
            },
            NetworkService::session(), endpoints);
    }

    test::LoopbackServer server;
    // Declared after server because its initializer asks the server for its address; members are
    // initialized in the order of their declaration.
    BaiduOAuth oauth{server.baseURL()};
    std::shared_ptr<test::HeldSecretStore> secrets = std::make_shared<test::HeldSecretStore>();
    // Atomic since the test changes it between utterances while the consent question runs on the
    // request's thread.
    std::atomic<bool> allow{true};
    std::vector<std::string> askedFor; // written on the request's thread, read after it ended
};

TEST_F(CloudSpeechPlaybackTest, youdaoAudioIsHandedToThePlayer) {
    // The credential arrives after the synthesizer was made: it is read at call time.
    auto cloud = cloudFor("tts.youdao");
    secrets->setSecret(youdaoKey + "|" + youdaoSecret, "tts.youdao");
    speech().setCloudSynthesizer(cloud);
    speech().speak("  今天天气很好\n", "en");
    ASSERT_TRUE(pumpUntil([&] { return !output->encoded.empty(); }, std::chrono::seconds(5)));

    EXPECT_EQ(output->encoded, (std::vector<std::string>{mp3(3000)}));
    EXPECT_TRUE(output->samples.empty());
    const test::RecordedRequest sent = server.lastRequest();
    EXPECT_EQ(formField(sent, "q"), "今天天气很好") << "the trimmed text";
    EXPECT_EQ(formField(sent, "langType"), "zh-CHS")
        << "the detected language, not the caller's English";
    EXPECT_EQ(askedFor, (std::vector<std::string>{"有道语音"}));
}

TEST_F(CloudSpeechPlaybackTest, baiduAudioIsHandedToThePlayerWithoutTheLanguage) {
    secrets->setSecret("bd-key|bd-secret", "tts.baidu");
    speech().setCloudSynthesizer(cloudFor("tts.baidu"));
    speech().speak("Hello there.", "en");
    ASSERT_TRUE(pumpUntil([&] { return !output->encoded.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(output->encoded, (std::vector<std::string>{mp3(500)}));
    // The last request is the speech itself: the access token has to be fetched before it.
    EXPECT_EQ(formField(server.lastRequest(), "tex"), "Hello there.");
    // The field stays "zh" although both the text and the given language are English.
    EXPECT_EQ(formField(server.lastRequest(), "lan"), "zh");
}

TEST_F(CloudSpeechPlaybackTest, otherServiceIdentifiersMeanTheSystemVoice) {
    // What comes back is an empty function, the same value that removes a cloud service when
    // passed to setCloudSynthesizer().
    for (const char* id : {"tts.system", "", "tts.unknown"})
        EXPECT_FALSE(cloudFor(id)) << id;
}

TEST_F(CloudSpeechPlaybackTest, refusedRequestsSendNothingAndFallBackToTheSystemVoice) {
    struct Case {
        std::string name;
        std::optional<std::string> credential;
        bool consent;
        bool privacyMode;
    };
    const std::vector<Case> cases = {
        {"no credential", std::nullopt, true, false},
        {"consent refused", youdaoKey + "|" + youdaoSecret, false, false},
        {"privacy mode", youdaoKey + "|" + youdaoSecret, true, true},
    };
    // Made once, before any case sets its conditions, so each round also shows that credential,
    // consent and privacy mode are looked up when the request is made.
    speech().setCloudSynthesizer(cloudFor("tts.youdao"));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        test::ScopedLogCapture log;
        secrets->setSecret(cases[i].credential, "tts.youdao");
        allow = cases[i].consent;
        // Privacy mode lasts as long as this object: it covers the utterance and its fallback, and
        // ends with the round.
        std::optional<test::ScopedPrivacyMode> privacy;
        if (cases[i].privacyMode) privacy.emplace();

        speech().speak("Read this aloud.", "en");
        ASSERT_TRUE(waitForSamples(i + 1)) << cases[i].name;
        EXPECT_EQ(output->samples.back().voice, englishVoice) << cases[i].name;
        EXPECT_EQ(linesContaining(log.sink(), fallbackLine), 1u) << cases[i].name;
    }
    // The count covers all three rounds, so not even a refused consent let a request out.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(output->encoded.empty());
}

// A stored key the keyring does not give: nothing is sent, the system voice speaks, and the log
// gives the keyring's sentence rather than a missing credential.
TEST_F(CloudSpeechPlaybackTest, aKeyringThatCannotGiveTheKeyIsLoggedAsSuchAndTheSystemVoiceSpeaks) {
    secrets->setSecret(youdaoKey + "|" + youdaoSecret, "tts.youdao");
    secrets->refuseReads();
    speech().setCloudSynthesizer(cloudFor("tts.youdao"));
    test::ScopedLogCapture log;
    speech().speak("Read this aloud.", "en");
    ASSERT_TRUE(waitForSamples(1));
    EXPECT_EQ(output->samples.back().voice, englishVoice);
    EXPECT_EQ(linesContaining(log.sink(), std::string(fallbackLine) + "：" + test::unansweredRead),
              1u)
        << log.sink().allText();
    EXPECT_EQ(server.requestCount(), 0u);
    // The key is read before consent is asked: when the read fails, the user is not bothered with
    // a question.
    EXPECT_TRUE(askedFor.empty());
}

// --- the real audio output; machines without a sound card included ---

TEST_F(SpeechServiceTest, realOutputPlaysOrFailsQuietlyWithoutASoundCard) {
    // Decides which half of the expectations holds, so the test is meaningful on machines with and
    // without sound.
    const bool noDevice = !platform::QtSpeechOutput::hasAudioDevice();
    test::ScopedLogCapture log;
    // Declared outside the block so that it outlives the service, whose handler writes to it.
    std::vector<std::string> told;
    {
        app::SpeechService real; // espeak-ng into the default audio device
        real.setProblemHandler([&](const std::string& message) { told.push_back(message); });
        real.speak("Hello there.", "en");
        if (noDevice) {
            EXPECT_TRUE(pumpUntil([&] { return linesContaining(log.sink(), "朗读无法播放") > 0; },
                                  std::chrono::seconds(5)));
        }
        real.speak("你好。", std::nullopt);
        drainEvents(std::chrono::milliseconds(300));
        real.setCloudSynthesizer([](const std::string&, const std::optional<std::string>&,
                                    std::stop_token) { return mp3(2000); });
        real.speak("Again.", "en");
        drainEvents(std::chrono::milliseconds(300));
    }
    platform::QtSpeechOutput direct;
    EXPECT_FALSE(direct.playEncoded("<html>not audio</html>"));
    // The result says that the bytes were accepted as audio, not that they were heard, so it is
    // true without a device as well. That is why a missing device does not look like a failed
    // cloud answer and sets off no fallback.
    EXPECT_TRUE(direct.playEncoded(mp3(2000)));
    direct.stop();
    if (noDevice) {
        // One line comes from the service's output, which fell silent for several utterances, and
        // one from direct, a second output object.
        EXPECT_EQ(linesContaining(log.sink(), "朗读无法播放"), 2u)
            << "one line per output, not per utterance";
        // The user hears of each silent utterance (the system voice's and the cloud's), not
        // only the first.
        EXPECT_GE(told.size(), 2u);
        for (const std::string& message : told)
            EXPECT_EQ(message, "无法朗读：没有可用的音频输出设备");
    } else {
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(told.empty()) << told.front();
    }
    EXPECT_EQ(linesContaining(log.sink(), fallbackLine), 0u)
        << "a missing device is no cloud failure";
}
