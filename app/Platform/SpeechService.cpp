/*
 * Turns a request to read text into audio on a worker thread and plays it on the interface thread.
 * Each utterance first cancels the previous one, then picks a language and starts a cloud request
 * or a system-voice synthesis; a failed cloud request starts the system voice from its own
 * delivery. What the two sides share lives in State, which queued results reach through weak
 * pointers, so a result that arrives after the service is gone does nothing. A stop token travels
 * with each job and is checked again on delivery, which is what keeps an outdated result silent.
 * State must be owned by a shared_ptr before any of this runs, since weak_from_this() depends on
 * it.
 */
#include "app/Platform/SpeechService.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Errors/DomainError.hpp"
#include "core/Logging/Log.hpp"
#include "core/Models/TranslationSourceDetector.hpp"
#include "platform/speech/EspeakSynthesizer.hpp"
#include "platform/speech/QtSpeechOutput.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace quillora::app {

namespace {

// How often a system-voice utterance sounds, and the silence after each time.
struct Repeat {
    // At least 1: speakFollowAlong() turns smaller values away before repeated() casts this to an
    // unsigned size.
    int times;
    // Zero adds no silence; repeated() counts a negative gap as zero.
    double gapSeconds;
};

} // namespace

struct SpeechService::State : std::enable_shared_from_this<State> {
    platform::EspeakSynthesizer* synthesizer = nullptr;
    // Absent until the first utterance when the service makes its own.
    std::shared_ptr<platform::SpeechOutput> output;
    // Set by the default constructor alone. It lets ensureOutput() create the output and
    // shutDown() drop it; an output handed in from outside is kept.
    bool makesOwnOutput = false;
    float rate = defaultRate;
    CloudSynthesizer cloud;
    ProblemHandler problem;
    // Results of the worker threads arrive here, on the interface thread.
    QObject* context = nullptr;
    // The threads of synthesis and cloud requests; joined once done, or at the end.
    struct Worker {
        // Shared with the thread, which sets it as its last step, so pruneWorkers() can tell a
        // finished thread without waiting on it.
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    // Touched on the interface thread only, hence no lock.
    std::vector<Worker> workers;
    // The current system-voice synthesis and cloud request; asking them to stop makes their
    // results stale.
    std::stop_source voiceJob{std::nostopstate};
    std::stop_source cloudTask{std::nostopstate};

    // The threads are joined before the context goes, because they post to it through a raw
    // pointer.
    ~State() {
        shutDown();
        if (!context) return;
        // Possibly inside one of the context's own deliveries.
        if (QCoreApplication::instance())
            context->deleteLater();
        else
            delete context;
    }

    // Runs when the application is destroyed and again from the destructor; the second pass finds
    // no workers left. Every thread is asked to stop before the first join, so they wind down side
    // by side instead of one after another.
    void shutDown() {
        stopAll();
        for (Worker& worker : workers)
            worker.thread.request_stop();
        workers.clear();                    // joins; the threads honour their stop tokens
        if (makesOwnOutput) output.reset(); // made again at the next utterance
    }

    void tellProblem(const std::string& reason) const {
        if (problem) problem("无法朗读：" + reason);
    }

    // The output's problems reach the user through the service's handler, whichever is set.
    void listenToOutput() {
        // The handler holds State weakly: State owns the output, and a strong capture would make a
        // cycle that keeps both alive.
        if (!output) return;
        std::weak_ptr<State> weak = weak_from_this();
        output->setProblemHandler([weak](const std::string& reason) {
            if (auto state = weak.lock()) state->tellProblem(reason);
        });
    }

    platform::SpeechOutput* ensureOutput() {
        // Null comes back when no output was handed in and the service may not make one; callers
        // check for it.
        if (!output && makesOwnOutput) {
            output = std::make_shared<platform::QtSpeechOutput>();
            listenToOutput();
            // Qt's audio objects must not outlive the application they were made under; the
            // process's service does, so its output goes with the application.
            if (QCoreApplication* app = QCoreApplication::instance()) {
                std::weak_ptr<State> weak = weak_from_this();
                QObject::connect(app, &QObject::destroyed, context, [weak] {
                    if (auto state = weak.lock()) state->output.reset();
                });
            }
        }
        return output.get();
    }

    // The tokens come first, so results already queued are stale before anything else happens. The
    // output is stopped as well because samples handed to it no longer depend on a token.
    void stopAll() {
        if (voiceJob.stop_possible()) voiceJob.request_stop();
        if (cloudTask.stop_possible()) cloudTask.request_stop();
        synthesizer->stop();
        if (output) output->stop();
    }

    void pruneWorkers() {
        // Erasing a worker joins its thread, which is brief once the flag is set. Cancelled
        // threads still running stay in the list, so the caller never waits for the network here.
        std::erase_if(workers, [](const Worker& worker) { return worker.done->load(); });
    }

    // Runs `work(stop)` on a thread of its own; returns the thread's stop source.
    template <class F> std::stop_source spawn(F work) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        // std::jthread passes its own stop token to a callable that accepts one. An exception
        // leaving `work` would end the process through std::terminate.
        std::jthread thread([done, work = std::move(work)](std::stop_token stop) mutable {
            work(stop);
            done->store(true);
        });
        // Taken before the thread moves into the list; afterwards the local object no longer
        // refers to it.
        std::stop_source source = thread.get_stop_source();
        workers.push_back({std::move(done), std::move(thread)});
        return source;
    }

    template <class F> static void deliver(QObject* context, F work) {
        // Queued, so `work` runs from the event loop of the context's thread and not on the worker
        // that posts it.
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
    }

    // Speaks `text` once, or `repeat.times` times each followed by `repeat.gapSeconds` of
    // silence, as one stretch of samples: one playback, so stop() silences all of it at once.
    void speakWithSystemVoice(const std::string& text, const std::optional<std::string>& language,
                              std::optional<float> rateOverride = std::nullopt,
                              Repeat repeat = Repeat{1, 0}) {
        const std::optional<std::string> voiceLanguage =
            language ? std::optional<std::string>(normalize(*language)) : std::nullopt;
        std::weak_ptr<State> weak = weak_from_this();
        QObject* target = context;
        platform::EspeakSynthesizer* engine = synthesizer;
        // Read here, on the interface thread; the worker gets a copy, so setRate() cannot race
        // with a synthesis under way.
        const float utteranceRate = rateOverride.value_or(rate);
        // Overwriting the source loses the grip on the earlier job, so that one must already have
        // been asked to stop; speak() and speakFollowAlong() call stopAll() for this.
        voiceJob = spawn([weak, target, engine, text, voiceLanguage, utteranceRate,
                          repeat](std::stop_token stop) {
            platform::SpeechAudio audio;
            try {
                audio = engine->synthesize(text, voiceLanguage, utteranceRate, stop);
            } catch (const std::exception& e) {
                // Copied out because the exception is gone by the time the queued lambda runs.
                std::string reason = e.what();
                Log::app().error("系统语音朗读失败：%{public}s", reason);
                deliver(target, [weak, stop, reason = std::move(reason)] {
                    auto state = weak.lock();
                    if (state && !stop.stop_requested())
                        state->tellProblem("系统语音出错（" + reason + "）");
                });
                return;
            }
            // Spares repeating and queueing audio nobody will hear. A newer call can still arrive
            // after this check, so the delivery tests the token again.
            if (stop.stop_requested()) return;
            // The default of one time without a gap skips the copying; one time with a gap still
            // gets its trailing silence.
            if (repeat.gapSeconds > 0 || repeat.times > 1) repeated(audio, repeat);
            deliver(target, [weak, stop, audio = std::move(audio)]() mutable {
                auto state = weak.lock();
                if (!state || stop.stop_requested()) return; // a newer call took over
                // The output is made here and not on the worker, so Qt's audio objects belong to
                // the interface thread.
                if (platform::SpeechOutput* out = state->ensureOutput())
                    out->playSamples(std::move(audio));
            });
        });
    }

    // Replaces the samples with `times` copies, each followed by silence. For example, 8000
    // samples at 16000 Hz with a gap of 1.5 s and 3 times: the gap is 24000 zeros, and the result
    // is (8000 + 24000) × 3 = 96000 samples, or 6 s.
    static void repeated(platform::SpeechAudio& audio, Repeat repeat) {
        const std::vector<std::int16_t> once = std::move(audio.samples);
        // Both factors are clamped at zero, since converting a negative double to an unsigned size
        // is undefined. A fraction of a sample is cut off.
        const auto gap = static_cast<std::size_t>(std::max(0.0, repeat.gapSeconds) *
                                                  std::max(0, audio.sampleRate));
        audio.samples.clear();
        audio.samples.reserve((once.size() + gap) * static_cast<std::size_t>(repeat.times));
        for (int i = 0; i < repeat.times; ++i) {
            audio.samples.insert(audio.samples.end(), once.begin(), once.end());
            audio.samples.insert(audio.samples.end(), gap, std::int16_t{0});
        }
    }

    void speakWithCloud(const std::string& text, const std::optional<std::string>& language) {
        std::weak_ptr<State> weak = weak_from_this();
        QObject* target = context;
        // The thread works on its own copy of the service, so installing or removing one meanwhile
        // leaves this request unaffected.
        cloudTask = spawn([weak, target, service = cloud, text, language](std::stop_token stop) {
            std::string audio;
            std::optional<std::string> failure;
            // The service is an arbitrary function, so everything it throws is caught and turned
            // into a reason; an empty `failure` means success.
            try {
                audio = service(text, language, stop);
            } catch (const DomainError& e) {
                failure = e.message();
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "未知错误";
            }
            // Failures are delivered too, because the fallback has to start on the interface
            // thread.
            deliver(target,
                    [weak, stop, text, language, audio = std::move(audio), failure]() mutable {
                        auto state = weak.lock();
                        if (stop.stop_requested())
                            return; // cancelled: neither audio nor failure counts
                        if (!failure && state) {
                            platform::SpeechOutput* out = state->ensureOutput();
                            // Without an output there is nothing to fall back to, as the system
                            // voice would need the same one. Audio the output refuses counts as a
                            // failure and goes on to the system voice.
                            if (!out || out->playEncoded(std::move(audio))) return;
                            failure = "音频数据无法播放";
                        }
                        Log::app().notice("云端语音合成失败，回落系统语音：%{public}s", *failure);
                        // The language goes on unnormalized, as speakWithSystemVoice() does that
                        // itself. The new job lands in voiceJob, where stopAll() reaches it.
                        if (state) state->speakWithSystemVoice(text, language);
                    });
        });
    }
};

namespace {

// Created at first use and returned by reference, so that setShared() can replace what it holds.
std::shared_ptr<SpeechService>& current() {
    static std::shared_ptr<SpeechService> service = std::make_shared<SpeechService>();
    return service;
}

} // namespace

// The output is still null while the delegated constructor runs, so listenToOutput() does nothing
// there; ensureOutput() attaches the handler later.
SpeechService::SpeechService() : SpeechService(nullptr, platform::EspeakSynthesizer::shared()) {
    state_->makesOwnOutput = true;
}

SpeechService::SpeechService(std::shared_ptr<platform::SpeechOutput> output,
                             platform::EspeakSynthesizer& synthesizer)
    : state_(std::make_shared<State>()) {
    state_->synthesizer = &synthesizer;
    state_->output = std::move(output);
    state_->listenToOutput();
    // Belongs to the thread that constructs the service, and results are delivered on that thread;
    // construct it on the interface thread.
    state_->context = new QObject;
    // Work in flight stops with the application; the process's service outlives it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        std::weak_ptr<State> weak = state_;
        // Tied to the context, so the connection disappears together with State.
        QObject::connect(app, &QObject::destroyed, state_->context, [weak] {
            if (auto state = weak.lock()) state->shutDown();
        });
    }
}

// Letting go of State joins its threads, so destruction lasts until running work honours its stop
// token.
SpeechService::~SpeechService() = default;

void SpeechService::speak(const std::string& text, const std::optional<std::string>& language) {
    const std::string trimmed = unicode::trimmed(text);
    if (trimmed.empty()) return; // what plays goes on
    State& state = *state_;
    state.stopAll();
    state.pruneWorkers();
    const std::optional<std::string> chosen = chooseLanguage(trimmed, language);
    if (state.cloud)
        state.speakWithCloud(trimmed, chosen);
    else
        state.speakWithSystemVoice(trimmed, chosen);
}

void SpeechService::speakFollowAlong(const std::string& text,
                                     const std::optional<std::string>& language, int times,
                                     double gapSeconds, bool slow) {
    const std::string trimmed = unicode::trimmed(text);
    // Checked before stopAll(), so a count below 1 also leaves what plays alone.
    if (trimmed.empty() || times < 1) return;
    State& state = *state_;
    state.stopAll();
    state.pruneWorkers();
    // At rate 0.5 slow gives 0.31; at 0.15 the product is 0.093, which is raised to 0.1.
    const float utteranceRate =
        slow ? std::max(state.rate * slowRateFactor, minimumSlowRate) : state.rate;
    state.speakWithSystemVoice(trimmed, chooseLanguage(trimmed, language), utteranceRate,
                               {times, gapSeconds});
}

void SpeechService::stop() {
    state_->stopAll();
    state_->pruneWorkers();
}

void SpeechService::setRate(float rate) {
    // Stored without clamping. Only the system voice uses it: a cloud synthesizer is not passed a
    // rate. A fallback reads it when it starts.
    state_->rate = rate;
}

float SpeechService::rate() const {
    return state_->rate;
}

void SpeechService::setProblemHandler(ProblemHandler handler) {
    // Reaches an utterance already under way too, since tellProblem() looks the handler up when
    // the problem arrives.
    state_->problem = std::move(handler);
}

void SpeechService::setCloudSynthesizer(CloudSynthesizer synthesizer) {
    state_->cloud = std::move(synthesizer);
}

bool SpeechService::hasCloudSynthesizer() const {
    return static_cast<bool>(state_->cloud);
}

std::string SpeechService::family(std::string_view code) {
    if (code.starts_with("zh")) return "zh";
    // Without a dash find() returns npos, and substr(0, npos) takes the whole code.
    return std::string(code.substr(0, code.find('-')));
}

std::string SpeechService::normalize(std::string_view code) {
    // Whole codes are compared, so a longer one such as "zh-Hant-HK" passes through unchanged.
    if (code == "zh-Hans" || code == "zh") return "zh-CN";
    if (code == "zh-Hant") return "zh-TW";
    return std::string(code);
}

std::optional<std::string> SpeechService::chooseLanguage(std::string_view text,
                                                         const std::optional<std::string>& given) {
    const std::optional<std::string> detected =
        TranslationSourceDetector::sourceLanguageCode(text, "auto");
    if (!given) return detected;
    // Comparing families keeps the caller's finer knowledge: given "zh-Hant" and detected
    // "zh-Hans", both are "zh" and "zh-Hant" stays. Given "en" for text detected as "zh-Hans", the
    // detected code wins.
    if (detected && family(*detected) != family(*given)) return detected;
    return given;
}

SpeechService::CloudSynthesizer
SpeechService::cloudSynthesizerFor(const std::string& serviceID,
                                   std::shared_ptr<SecretStore> secrets, ConsentCallback consent,
                                   NetworkService& session, CloudSpeechEndpoints endpoints) {
    // A keyring that cannot give the key fails the request with its own sentence (logged with
    // the fall back to the system voice), not as a missing key.
    auto keyFor = [secrets](std::string id) -> CredentialProvider {
        // The secret is looked up when the provider is called, not when it is made. A null store
        // yields no credential.
        return [secrets, id = std::move(id)] {
            return secrets ? secrets->readSecret(id) : std::nullopt;
        };
    };
    if (serviceID == YoudaoTTSService::serviceID) {
        auto client =
            std::make_shared<const YoudaoTTSService>(keyFor(serviceID), session, endpoints.youdao);
        // Holding the client by shared_ptr lets the copies of this function made for each request
        // use one client.
        return [client, consent](const std::string& text,
                                 const std::optional<std::string>& language, std::stop_token stop) {
            return client->synthesize(text, language, consent, stop);
        };
    }
    if (serviceID == BaiduTTSService::serviceID) {
        BaiduOAuth& oauth = endpoints.baiduOAuth ? *endpoints.baiduOAuth : BaiduOAuth::shared();
        auto client = std::make_shared<const BaiduTTSService>(keyFor(serviceID), session,
                                                              endpoints.baidu, oauth);
        // Baidu speaks with its one Chinese voice whatever the language.
        return [client, consent](const std::string& text, const std::optional<std::string>&,
                                 std::stop_token stop) {
            return client->synthesize(text, consent, stop);
        };
    }
    // An empty function makes speak() take the system-voice branch.
    return {};
}

SpeechService& SpeechService::shared() {
    // The reference is good until setShared() replaces the service, so fetch it anew instead of
    // keeping it.
    return *current();
}

void SpeechService::setShared(std::shared_ptr<SpeechService> service) {
    // If nobody else holds the previous service, it is destroyed here, which stops and joins its
    // threads.
    current() = service ? std::move(service) : std::make_shared<SpeechService>();
}

} // namespace quillora::app
