#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform {

// One synthesised utterance: mono, signed 16-bit samples, and what produced them.
struct SpeechAudio {
    std::vector<std::int16_t> samples;
    int sampleRate = 0;
    // The identifier of the voice espeak-ng reports as used, e.g. "sit/cmn-Latn-pinyin".
    std::string voice;
    int wordsPerMinute = 0;
    // The language code the voice was chosen for, as asked.
    std::optional<std::string> language;
};

// The system voice: espeak-ng in retrieval mode, so that the samples come back to us and we
// decide where they play (espeak-ng's own output would bypass the process's audio output and
// could not be tested without a sound card).
//
// espeak-ng keeps global state, so the process has one synthesizer and one utterance is made
// at a time; calls from several threads queue on an internal lock. Synthesis runs well ahead
// of real time (a sentence takes tens of milliseconds), but it still belongs off the
// interface thread for long text.
class EspeakSynthesizer {
public:
    // espeak-ng's own default voice, spoken when no voice fits the language.
    static constexpr const char* defaultVoice = "en";

    // The process's synthesizer; espeak-ng itself starts with the first synthesis.
    static EspeakSynthesizer& shared();

    // The voice name tried for a language code (already normalised, so "zh-CN" / "zh-TW"):
    // Mandarin of either script is "cmn-latn-pinyin" (the plain "cmn" voice of espeak-ng 1.51
    // reads the tone digits of its pinyin in English), Hong Kong and Macau Chinese is the
    // Cantonese "yue", anything else the lower-cased code itself, which is how espeak-ng names
    // its voices ("en-us", "fr", "ja").
    static std::string voiceName(std::string_view languageCode);

    // Words per minute for a rate in the platform's units 0..1 (values outside are clamped),
    // linear on both halves so that 0.5 is espeak-ng's normal 175: 0 → 80 (its minimum),
    // 0.5 → 175, 1 → 350. The settings' 0.3..0.65 thus span 137..228.
    static int wordsPerMinute(float rate);

    // The samples of `text` in the voice for `language` (its voiceName(), else the voice of the
    // code's first part, else defaultVoice). Blocking. `stop` or stop() ends the synthesis at
    // the next block of samples; what was made until then comes back. Throws DomainError when
    // espeak-ng cannot start or rejects the text.
    SpeechAudio synthesize(const std::string& text, const std::optional<std::string>& language,
                           float rate, std::stop_token stop = {});

    // Interrupts the synthesis running now, if any, at once. Later calls are not affected.
    void stop();

private:
    EspeakSynthesizer() = default;
    // Under mutex_: starts espeak-ng once; its sample rate, or 0 when it could not start.
    int ensureStarted();
    // Under mutex_: selects the voice for `language`; false when none of the candidates exists.
    bool selectVoice(const std::optional<std::string>& language);

    std::mutex mutex_;
    int sampleRate_ = -1; // -1: not tried yet
};

} // namespace quillora::platform
