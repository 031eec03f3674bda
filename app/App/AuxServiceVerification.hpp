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

// The verify button of a cloud recognition or speech service: the pane's credential is stored
// first (inputs holding none remove the stored one, without a question), then one real request
// runs with what was stored. A recognition service must read some text in the drawn test
// image; a speech service must return more than 200 bytes of audio for "翎澜，你好。". A passing
// test switches the recognition service on, or makes the speech service the program's one and
// speaks the sentence through it; a failing test says why and leaves the stored credential, the
// enabled set and the speech service as they are now, so the user can correct one field
// without typing the others again. The button never switches a service off. Speech requests
// (the test's and what is spoken after it) ask the cloud consent question like every other
// send. Storing, reading back and the request run off the interface thread (a keyring that
// does not answer holds only the verification); the end is reported there, and a passing
// test takes effect also when the pane that asked is gone. One verification per service at a
// time.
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

    // Starts storing the credential of `fields` and then the test; false (and nothing is
    // stored or started) while one for the service runs. When the keyring refuses the
    // credential, `finished` says so and no test runs: it would prove the old credential
    // instead. `finished` always comes later, never inside this call.
    bool start(const AuxServiceDescriptor& descriptor, std::vector<std::string> fields);
    bool isRunning(const std::string& serviceID) const;

signals:
    // On the interface thread; `message` is the status line to show.
    void finished(const std::string& serviceID, bool passed, const std::string& message);

private:
    std::string succeed(const AuxServiceDescriptor& descriptor, const std::string& recognised);

    Dependencies deps_;
    std::set<std::string> running_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
