#include "platform/speech/EspeakSynthesizer.hpp"

#include "core/Errors/DomainError.hpp"
#include "core/Logging/Log.hpp"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>

namespace quillora::platform {

namespace {

constexpr const char* errorDomain = "Quillora.Speech";
constexpr int minimumWPM = 80; // espeak-ng's espeakRATE_MINIMUM
constexpr int normalWPM = 175; // espeak-ng's espeakRATE_NORMAL
constexpr int fastestWPM = 350;

// The utterance being made. espeak-ng calls back on the thread that called espeak_Synth,
// which holds the synthesizer's lock, so one pointer is enough.
struct Job {
    std::vector<std::int16_t>* samples;
    std::stop_token stop;
    std::uint64_t epoch;
};
Job* currentJob = nullptr;
// Bumped by stop(): a job made under an older epoch aborts at its next block.
std::atomic<std::uint64_t> stopEpoch{0};

int collect(short* wav, int count, espeak_EVENT*) {
    Job* job = currentJob;
    if (!job) return 1;
    if (job->stop.stop_requested() || stopEpoch.load() != job->epoch) return 1; // 1 aborts
    if (wav && count > 0) job->samples->insert(job->samples->end(), wav, wav + count);
    return 0;
}

std::string lowercased(std::string_view code) {
    std::string out(code);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

EspeakSynthesizer& EspeakSynthesizer::shared() {
    static EspeakSynthesizer synthesizer;
    return synthesizer;
}

std::string EspeakSynthesizer::voiceName(std::string_view languageCode) {
    const std::string code = lowercased(languageCode);
    // Hong Kong and Macau read Chinese in Cantonese; Taiwan, like the mainland, in Mandarin.
    if (code == "yue" ||
        (code.starts_with("zh") && (code.ends_with("-hk") || code.ends_with("-mo"))))
        return "yue";
    if (code.starts_with("zh") || code == "cmn" || code.starts_with("cmn-"))
        return "cmn-latn-pinyin";
    return code;
}

int EspeakSynthesizer::wordsPerMinute(float rate) {
    const float r = std::isnan(rate) ? 0.5f : std::clamp(rate, 0.0f, 1.0f);
    const float wpm = r <= 0.5f ? minimumWPM + (normalWPM - minimumWPM) * (r / 0.5f)
                                : normalWPM + (fastestWPM - normalWPM) * ((r - 0.5f) / 0.5f);
    return static_cast<int>(std::lround(wpm));
}

int EspeakSynthesizer::ensureStarted() {
    if (sampleRate_ >= 0) return sampleRate_;
    sampleRate_ = 0;
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    if (status == ENS_OK)
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (status != ENS_OK) {
        char message[256] = {};
        espeak_ng_GetStatusCodeMessage(status, message, sizeof message);
        espeak_ng_ClearErrorContext(&context);
        Log::app().error("系统语音无法启动：%{public}s", std::string(message));
        return 0;
    }
    espeak_SetSynthCallback(&collect);
    sampleRate_ = espeak_ng_GetSampleRate();
    return sampleRate_;
}

bool EspeakSynthesizer::selectVoice(const std::optional<std::string>& language) {
    std::vector<std::string> candidates;
    if (language && !language->empty()) {
        candidates.push_back(voiceName(*language));
        const std::string first = language->substr(0, language->find('-'));
        if (!first.empty()) candidates.push_back(voiceName(first));
    }
    candidates.emplace_back(defaultVoice);
    // A failed selection leaves the previous voice in place, so each try is checked.
    for (const std::string& name : candidates)
        if (espeak_SetVoiceByName(name.c_str()) == EE_OK) return true;
    return false;
}

SpeechAudio EspeakSynthesizer::synthesize(const std::string& text,
                                          const std::optional<std::string>& language, float rate,
                                          std::stop_token stop) {
    std::lock_guard lock(mutex_);
    SpeechAudio audio;
    audio.language = language;
    // Read before anything else, so that a stop() issued before this call never hits it.
    const std::uint64_t epoch = stopEpoch.load();
    if (stop.stop_requested()) return audio;
    audio.sampleRate = ensureStarted();
    if (audio.sampleRate <= 0) throw DomainError(errorDomain, 1, "系统语音不可用");
    if (!selectVoice(language)) throw DomainError(errorDomain, 2, "系统语音没有可用的嗓音");
    if (const espeak_VOICE* voice = espeak_GetCurrentVoice(); voice && voice->identifier)
        audio.voice = voice->identifier;
    audio.wordsPerMinute = wordsPerMinute(rate);
    espeak_SetParameter(espeakRATE, audio.wordsPerMinute, 0);

    Job job{&audio.samples, stop, epoch};
    currentJob = &job;
    const espeak_ERROR result = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, nullptr);
    currentJob = nullptr;
    if (stop.stop_requested() || stopEpoch.load() != epoch) {
        // An aborted utterance leaves espeak-ng mid-sentence; clear it for the next one.
        espeak_Cancel();
        return audio;
    }
    if (result != EE_OK) throw DomainError(errorDomain, 3, "系统语音无法朗读这段文字");
    return audio;
}

void EspeakSynthesizer::stop() {
    stopEpoch.fetch_add(1);
}

} // namespace quillora::platform
