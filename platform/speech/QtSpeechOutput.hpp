#pragma once

#include "platform/speech/SpeechOutput.hpp"

#include <QByteArray>
#include <QObject>

#include <string_view>

class QAudioOutput;
class QAudioSink;
class QBuffer;
class QMediaPlayer;

namespace quillora::platform {

// Speech through Qt Multimedia on the default audio device: samples through a QAudioSink,
// encoded cloud audio through a QMediaPlayer (its GStreamer backend decodes MP3 with the
// mpg123 element of gstreamer1.0-plugins-good). Neither blocks: playback runs on Qt's audio
// threads while the interface thread goes on.
//
// Without an audio device (a server, CI) nothing plays and one line is logged for the
// output's life (the process has one), not one per utterance; the problem handler hears of
// every utterance that cannot play.
class QtSpeechOutput final : public QObject, public SpeechOutput {
    Q_OBJECT
public:
    explicit QtSpeechOutput(QObject* parent = nullptr);
    ~QtSpeechOutput() override;

    void playSamples(SpeechAudio audio) override;
    bool playEncoded(std::string bytes) override;
    void stop() override;

    // True when the system has a default audio output device now.
    static bool hasAudioDevice();
    // True when the bytes begin like MP3 (an ID3 tag or an MPEG audio frame), WAV, Ogg or FLAC.
    static bool looksLikeAudio(std::string_view bytes);

private:
    // Tells the problem handler, and logs `why` for the first failure only: it says enough,
    // and one utterance after another would otherwise repeat it.
    void report(const char* why);
    void releaseSink();
    void releasePlayer();

    QAudioSink* sink_ = nullptr;
    QBuffer* samples_ = nullptr;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* playerOutput_ = nullptr;
    QBuffer* encoded_ = nullptr;
    bool reported_ = false;
};

} // namespace quillora::platform
