#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quillora::app {

// Reads text aloud: the speaker buttons of the result card, the main window and the
// dictionary card, and the speak-selection key. One per process, reached through shared().
// Until a synthesizer is installed with setShared() the service only notes the request in the
// log, so every caller already speaks through the one place that will read aloud.
class SpeechService {
public:
    virtual ~SpeechService() = default;

    // `language`: the code of the text's language, or none to let the service decide by the
    // text. Blank text is ignored. Never fails towards the caller.
    virtual void speak(const std::string& text, const std::optional<std::string>& language);

    static SpeechService& shared();
    // Replaces the process's service (the synthesizer, or a recording one in tests); null
    // puts the log-only service back.
    static void setShared(std::shared_ptr<SpeechService> service);
};

} // namespace quillora::app
