#pragma once

#include "core/Engines/Auxiliary/BaiduTTSService.hpp"
#include "core/Engines/Auxiliary/YoudaoTTSService.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/SecretStore.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quillora::platform {
class EspeakSynthesizer;
class SpeechOutput;
} // namespace quillora::platform

namespace quillora::app {

// Where the cloud speech clients send their requests (tests point them at 127.0.0.1).
struct CloudSpeechEndpoints {
    std::string youdao = YoudaoTTSService::defaultEndpoint;
    std::string baidu = BaiduTTSService::defaultEndpoint;
    BaiduOAuth* baiduOAuth = nullptr; // borrowed; null is BaiduOAuth::shared()
};

// Reads text aloud: the speaker buttons of the result card, the main window and the
// dictionary card, and the speak-selection key. One per process, reached through shared().
//
// It speaks with the system voice (espeak-ng) in a voice chosen from the text's language, or,
// with a cloud synthesizer installed, plays the audio that service returns and falls back to
// the system voice when that fails. Every call with text stops what played before, so at
// most one utterance sounds at a time. Synthesis and the cloud request run on threads of their
// own; their results come back to the interface thread, where a newer call has made them
// stale and they are dropped.
//
// All calls belong to the interface thread (a running QApplication delivers the results).
class SpeechService {
public:
    // The cloud speech service: the encoded audio of `text` in `language` (a code, or none).
    // Runs on a thread of its own and may block on the network; `stop` is requested when a
    // newer call makes the result useless. Throws on any failure.
    using CloudSynthesizer = std::function<std::string(
        const std::string& text, const std::optional<std::string>& language, std::stop_token stop)>;

    // Receives a sentence for the user ("无法朗读：没有可用的音频输出设备") on the interface
    // thread whenever an utterance cannot be heard: no audio device, audio that cannot play,
    // the system voice failing. A cloud failure the system voice makes up for is not one.
    using ProblemHandler = std::function<void(const std::string& message)>;

    // The rate until setRate(): the middle of the scale, espeak-ng's normal speed.
    static constexpr float defaultRate = 0.5f;
    // speakFollowAlong()'s slow rate: this share of the rate, never below minimumSlowRate.
    static constexpr float slowRateFactor = 0.62f;
    static constexpr float minimumSlowRate = 0.1f;

    // The system voice on the default audio device, both made at the first utterance.
    SpeechService();
    // Speaks into `output` with `synthesizer` (borrowed; it outlives the service).
    SpeechService(std::shared_ptr<platform::SpeechOutput> output,
                  platform::EspeakSynthesizer& synthesizer);
    virtual ~SpeechService();
    SpeechService(const SpeechService&) = delete;
    SpeechService& operator=(const SpeechService&) = delete;

    // `language`: the code of the text's language as the caller knows it (a translation's
    // source or target), or none to let the text decide. Blank text is ignored and leaves
    // what plays alone. Never fails towards the caller; the problem handler hears why nothing
    // sounds.
    virtual void speak(const std::string& text, const std::optional<std::string>& language);

    // Speaks `text` `times` times with the system voice, each time followed by `gapSeconds`
    // of silence for the listener to repeat it: shadowing practice. Always the system voice,
    // also with a cloud service installed (a repeat must sound the same). `slow` speaks at
    // max(rate × 0.62, 0.1). Language, blank text and stopping as speak().
    virtual void speakFollowAlong(const std::string& text,
                                  const std::optional<std::string>& language, int times,
                                  double gapSeconds, bool slow);
    // Silences whatever plays or is being prepared, at once.
    virtual void stop();

    // Utterance rate in the platform's units 0..1; applies from the next call.
    void setRate(float rate);
    float rate() const;
    // Installs the cloud service, or removes it with an empty function (system voice only).
    // Applies from the next call.
    void setCloudSynthesizer(CloudSynthesizer synthesizer);
    bool hasCloudSynthesizer() const;
    // Installs where problems go, or removes it with an empty function (they are only logged).
    void setProblemHandler(ProblemHandler handler);

    // "zh" for every code beginning "zh"; else the part before the first "-", or the whole code.
    static std::string family(std::string_view code);
    // "zh-Hans" and "zh" → "zh-CN", "zh-Hant" → "zh-TW"; any other code unchanged.
    static std::string normalize(std::string_view code);
    // The language to speak `text` in: the detected one when nothing is given or when its
    // family differs from the given one's; otherwise the given one. Absent when neither is known.
    static std::optional<std::string> chooseLanguage(std::string_view text,
                                                     const std::optional<std::string>& given);

    // The cloud synthesizer of a speech-service identifier: "tts.youdao" speaks through
    // YoudaoTTSService with the language, "tts.baidu" through BaiduTTSService without it;
    // anything else ("tts.system") gives an empty function, the system voice. The credential
    // is read from `secrets` under the identifier on every call, so one saved later needs no
    // new installation. Each request asks `consent` and goes through `session` (so privacy
    // mode refuses it). `secrets` and `session` must outlive the synthesizer.
    static CloudSynthesizer cloudSynthesizerFor(const std::string& serviceID,
                                                std::shared_ptr<SecretStore> secrets,
                                                ConsentCallback consent,
                                                NetworkService& session = NetworkService::session(),
                                                CloudSpeechEndpoints endpoints = {});

    static SpeechService& shared();
    // Replaces the process's service (a recording one in tests); null puts a fresh real
    // service back.
    static void setShared(std::shared_ptr<SpeechService> service);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quillora::app
