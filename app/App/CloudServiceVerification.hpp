#pragma once

#include "core/Engines/CloudEngineCatalog.hpp"

#include <QObject>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillora::app {

class EngineManager;

// What a translation service's detail pane holds, not yet stored.
struct CloudServiceInputs {
    // The credential fields by position (surplus pieces of a stored credential included);
    // absent leaves the stored credential as it is (a service without credential fields, or
    // a pane that could not read it).
    std::optional<std::vector<std::string>> fields;
    std::string baseURL;
    std::string model;
};

// "验证并启用" of a translation service: the pane's inputs are stored first (credential and,
// where the service lets them be edited, the endpoint and model overrides), then one test
// translation runs with what was stored. A passing test switches the service on; a failing
// one says why and leaves the stored values and the enabled set as they are now, so the user
// can correct an input without typing the others again. Inputs holding no credential remove
// the stored one; absent inputs touch it not at all. A credential that could not be read back
// ends the verification, as a refused one does. Storing the credential, reading it back and
// the test run off the interface
// thread (a keyring that does not answer holds only the verification); the end is reported
// there, and a passing test switches its service on also when the pane that asked is gone by
// then. One verification per service at a time.
//
// Lives as long as the settings window's factory; borrows the engine manager (the running
// tests do not use it). Interface thread only.
class CloudServiceVerification final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* passedMessage = "验证通过，已启用";

    // `timeLimit` ends a test that has not finished by then as timed out (the engines' own
    // limit is on idle time only, so a reply that trickles in could hold the button forever).
    explicit CloudServiceVerification(EngineManager& engines,
                                      std::chrono::milliseconds timeLimit = defaultTimeLimit,
                                      QObject* parent = nullptr);
    ~CloudServiceVerification() override;

    static constexpr std::chrono::milliseconds defaultTimeLimit{60000};

    // Starts storing `inputs` and then the test; false (and nothing is stored or started)
    // while one for the service runs. When the keyring refuses the credential, `finished`
    // says so, nothing else is stored and no test runs: it would prove the old credential
    // instead. `finished` always comes later, never inside this call.
    bool start(const CloudEngineDescriptor& descriptor, const CloudServiceInputs& inputs);
    bool isRunning(const std::string& serviceID) const;

    // The credential a pane's fields store: joined with "|", empty when every piece is.
    static std::string joinedCredential(const std::vector<std::string>& fields);
    // The override an input stores: none when it equals the default exactly, else the input.
    static std::optional<std::string> overrideFor(const std::string& input,
                                                  const std::string& defaultValue);

signals:
    // On the interface thread; `message` is the status line to show.
    void finished(const std::string& serviceID, bool passed, const std::string& message);

private:
    // Once the credential is stored: the overrides the pane edits, then the test with the
    // credential as it was read back.
    void storeOverrides(const CloudEngineDescriptor& descriptor, const CloudServiceInputs& inputs);
    void test(const CloudEngineDescriptor& descriptor,
              const std::optional<std::string>& credential);
    void fail(const CloudEngineDescriptor& descriptor, std::exception_ptr error);

    EngineManager& engines_;
    std::chrono::milliseconds timeLimit_;
    std::set<std::string> running_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
