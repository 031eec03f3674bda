#pragma once

#include "platform/speech/EspeakSynthesizer.hpp"

#include <string>

namespace quillora::platform {

// Where spoken audio goes: the system voice's samples and the encoded audio of a cloud speech
// service. One output plays one thing at a time; starting anything replaces what plays.
// Called on the interface thread only. Playback problems (no sound card, no decoder) are the
// output's to log; they never reach the caller.
class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;
    // Plays the samples from the start.
    virtual void playSamples(SpeechAudio audio) = 0;
    // Plays encoded audio (MP3, WAV, Ogg, FLAC). False, with nothing started, when the bytes
    // are not audio of a known container; a player could not be made of them.
    virtual bool playEncoded(std::string bytes) = 0;
    // Stops whatever plays, at once. Nothing playing is fine.
    virtual void stop() = 0;
};

} // namespace quillora::platform
