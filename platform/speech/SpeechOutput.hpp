#pragma once

#include "platform/speech/EspeakSynthesizer.hpp"

#include <functional>
#include <string>
#include <utility>

namespace quillora::platform {

// Where spoken audio goes: the system voice's samples and the encoded audio of a cloud speech
// service. One output plays one thing at a time; starting anything replaces what plays.
// Called on the interface thread only. Playback problems (no sound card, no decoder) never
// reach the caller as failures: the output logs them and tells its problem handler, so that
// the user hears of a speaker button that stays silent.
class SpeechOutput {
public:
    // Receives the reason, in Chinese ("没有可用的音频输出设备"), on the interface thread, once
    // for every utterance that cannot be heard.
    using ProblemHandler = std::function<void(const std::string& reason)>;

    virtual ~SpeechOutput() = default;
    void setProblemHandler(ProblemHandler handler) { problemHandler_ = std::move(handler); }
    // Plays the samples from the start.
    virtual void playSamples(SpeechAudio audio) = 0;
    // Plays encoded audio (MP3, WAV, Ogg, FLAC). False, with nothing started, when the bytes
    // are not audio of a known container; a player could not be made of them.
    virtual bool playEncoded(std::string bytes) = 0;
    // Stops whatever plays, at once. Nothing playing is fine.
    virtual void stop() = 0;

protected:
    void tellProblem(const std::string& reason) const {
        if (problemHandler_) problemHandler_(reason);
    }

private:
    ProblemHandler problemHandler_;
};

} // namespace quillora::platform
