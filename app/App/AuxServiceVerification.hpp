#pragma once

#include "app/Platform/SpeechService.hpp"
#include "core/Engines/Auxiliary/AuxServiceDescriptor.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/OCR/CloudOCRFallback.hpp"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quillora {
class AppSettings;
class NetworkService;
} // namespace quillora

namespace quillora::app {

class EngineManager;

// The verify button of a cloud recognition or speech service: one real request with the
// pane's unsaved credential. A recognition service must read some text in the drawn test
// image; a speech service must return more than 200 bytes of audio for "翎澜，你好。". Only a
// passing test stores the credential and then switches the recognition service on, or makes
// the speech service the program's one and speaks the sentence through it; a failing test
// leaves the stored credential, the enabled set and the speech service as they were and says
// why. Speech requests (the test's and what is spoken after it) ask the cloud consent question
// like every other send. The request runs off the interface thread; its end is stored and
// reported there, also when the pane that asked is gone. One test per service at a time.
//
// Lives as long as the settings window's factory; borrows what its dependencies point to,
// which must outlive every test it started. Interface thread only.
class AuxServiceVerification final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* testSentence = "翎澜，你好。";
    static constexpr std::chrono::milliseconds defaultTimeLimit{60000};

    struct Dependencies {
        EngineManager* engines = nullptr;
        AppSettings* settings = nullptr;
        ConsentCallback consent;
        // Installs the stored speech service in the speech service.
        std::function<void()> applyTTSService;
        std::function<SpeechService&()> speech;
        NetworkService* session = nullptr;
        // Where the services are reached (tests point them at loopback servers).
        CloudOCREndpoints recognition;
        CloudSpeechEndpoints synthesis;
        std::chrono::milliseconds timeLimit = defaultTimeLimit;
    };

    explicit AuxServiceVerification(Dependencies dependencies, QObject* parent = nullptr);
    ~AuxServiceVerification() override;

    // Starts the test; false (and nothing starts) while one for the service runs.
    bool start(const AuxServiceDescriptor& descriptor, std::vector<std::string> fields);
    bool isRunning(const std::string& serviceID) const;

    // Whether `fields` hold no credential at all while one is stored: what the user asks for
    // is then its removal.
    bool asksForRemoval(const AuxServiceDescriptor& descriptor,
                        const std::vector<std::string>& fields) const;
    // Deletes the stored credential and switches the service off: a recognition service
    // leaves the enabled set, a speech service that is the program's one gives way to the
    // system voice. Throws SecretStoreError when the keyring refuses; then nothing changed.
    void removeCredential(const AuxServiceDescriptor& descriptor);

signals:
    // On the interface thread; `message` is the status line to show.
    void finished(const std::string& serviceID, bool passed, const std::string& message);
    // removeCredential() deleted the service's credential (and switched it off).
    void credentialRemoved(const std::string& serviceID);

private:
    std::string succeed(const AuxServiceDescriptor& descriptor, const std::string& credential,
                        const std::string& recognised);

    Dependencies deps_;
    std::set<std::string> running_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
