/*
 * Plays one utterance at a time, raw samples through an audio sink or encoded bytes through a
 * media player. Both paths first stop what is playing, then copy the data into a QBuffer that
 * outlives the call, since playback goes on after it returns. The end of playback and errors
 * arrive as signals, whose handlers release the objects. The member pointers mark what is current:
 * a handler whose object is no longer the current one does nothing.
 */
#include "platform/speech/QtSpeechOutput.hpp"

#include "core/Logging/Log.hpp"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

namespace quillora::platform {

QtSpeechOutput::QtSpeechOutput(QObject* parent) : QObject(parent) {}

QtSpeechOutput::~QtSpeechOutput() {
    stop();
}

void QtSpeechOutput::report(const char* why) {
    tellProblem(why);
    if (reported_) return;
    reported_ = true;
    Log::app().notice("朗读无法播放：%{public}s", std::string(why));
}

bool QtSpeechOutput::hasAudioDevice() {
    return !QMediaDevices::defaultAudioOutput().isNull();
}

// Prefix tests on short input are fine because substr clamps to the end. RIFF also wraps formats
// other than WAV, so the name at bytes 8 to 11 is checked, which takes 12 bytes. For a frame
// starting FF FB, FB & E0 is E0, so it counts as MPEG audio.
bool QtSpeechOutput::looksLikeAudio(std::string_view bytes) {
    auto startsWith = [&](std::string_view prefix) {
        return bytes.substr(0, prefix.size()) == prefix;
    };
    if (startsWith("ID3") || startsWith("OggS") || startsWith("fLaC")) return true;
    if (startsWith("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WAVE") return true;
    // An MPEG audio frame begins with eleven set bits.
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0;
}

void QtSpeechOutput::playSamples(SpeechAudio audio) {
    // Comes before the empty check, so an utterance without samples still silences the previous
    // one.
    stop();
    if (audio.samples.empty() || audio.sampleRate <= 0) return;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        report("没有可用的音频输出设备");
        return;
    }
    QAudioFormat format;
    format.setSampleRate(audio.sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        report("音频输出设备不支持系统语音的格式");
        return;
    }
    samples_ = new QBuffer(this);
    samples_->setData(reinterpret_cast<const char*>(audio.samples.data()),
                      static_cast<qsizetype>(audio.samples.size() * sizeof(std::int16_t)));
    samples_->open(QIODevice::ReadOnly);
    sink_ = new QAudioSink(device, format, this);
    QAudioSink* sink = sink_;
    connect(sink, &QAudioSink::stateChanged, this, [this, sink](QAudio::State state) {
        if (sink != sink_) return;
        if (state == QAudio::IdleState) {
            releaseSink(); // everything played
        } else if (state == QAudio::StoppedState && sink->error() != QAudio::NoError) {
            report("音频输出设备出错");
            releaseSink();
        }
    });
    sink->start(samples_);
    // start() can emit stateChanged before it returns, and the handler may then have reported and
    // released the sink already. Comparing with sink_ first avoids a second report.
    if (sink_ == sink && sink->error() != QAudio::NoError) {
        report("音频输出设备无法打开");
        releaseSink();
    }
}

bool QtSpeechOutput::playEncoded(std::string bytes) {
    // Checked before stop(), so bytes that are refused leave the current playback running.
    if (!looksLikeAudio(bytes)) return false;
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        report("没有可用的音频输出设备");
        // The bytes were recognised as audio, so the answer is still true; the missing device is
        // told through report().
        return true;
    }
    encoded_ = new QBuffer(this);
    encoded_->setData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    encoded_->open(QIODevice::ReadOnly);
    player_ = new QMediaPlayer(this);
    playerOutput_ = new QAudioOutput(device, player_);
    player_->setAudioOutput(playerOutput_);
    QMediaPlayer* player = player_;
    connect(player, &QMediaPlayer::errorOccurred, this,
            [this, player](QMediaPlayer::Error, const QString&) {
                if (player != player_) return;
                report("云端语音的音频无法解码或播放");
                releasePlayer();
            });
    connect(player, &QMediaPlayer::mediaStatusChanged, this,
            [this, player](QMediaPlayer::MediaStatus status) {
                if (player == player_ && status == QMediaPlayer::EndOfMedia) releasePlayer();
            });
    // The data comes from the buffer; the URL is just a hint about the kind of media and nothing
    // is fetched from it.
    player->setSourceDevice(encoded_, QUrl(QStringLiteral("speech.mp3")));
    player->play();
    return true;
}

void QtSpeechOutput::stop() {
    releaseSink();
    releasePlayer();
}

void QtSpeechOutput::releaseSink() {
    if (sink_) {
        // Disconnecting comes first because stop() changes the state, and the signal would
        // otherwise run the handler again while sink_ is still set.
        sink_->disconnect(this);
        sink_->stop();
        // Later, because this may run inside the sink's own signal.
        sink_->deleteLater();
        sink_ = nullptr;
    }
    // The buffer goes after the sink has stopped, because the sink reads from it while playing.
    if (samples_) {
        samples_->deleteLater();
        samples_ = nullptr;
    }
}

void QtSpeechOutput::releasePlayer() {
    if (player_) {
        player_->disconnect(this);
        player_->stop();
        player_->deleteLater(); // owns playerOutput_
        player_ = nullptr;
        // Deleted together with its parent, the player, so the pointer is just cleared.
        playerOutput_ = nullptr;
    }
    if (encoded_) {
        encoded_->deleteLater();
        encoded_ = nullptr;
    }
}

} // namespace quillora::platform
