// Threads: a verification takes two background threads in turn (runOffMainThread), each
// coming back to the interface thread through postWhileAlive, dropped there once this object
// is gone. The first stores the credential and reads it back through the shared secret store,
// which any thread may use and which may take seconds to answer; back on the interface thread
// the overrides are written and the test's engine is made from what was read, and the second
// thread runs the test with that engine alone. The running set, the overrides and the enabled
// set are written only on the interface thread, so nothing is shared between verifications
// and none waits for another; two writes of one key never overlap, since a service is taken
// into the running set before its first thread starts and leaves it only when its last end
// has come back.
#include "app/App/CloudServiceVerification.hpp"

#include "app/App/CredentialInputsText.hpp"
#include "app/App/ServiceFailureWording.hpp"
#include "app/App/VerificationTimeLimit.hpp"
#include "app/Platform/EngineManager.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/CloudEngineFactory.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Privacy/URLError.hpp"

namespace quillora::app {

namespace {

// What the test runs with: the configuration just stored, the credential as the store gave
// it back, so the test thread holds its engine alone and never the manager or the keyring.
CloudEngineFactory::Inputs storedInputs(const CloudEngineDescriptor& d,
                                        const EngineManager& engines,
                                        const std::optional<std::string>& stored) {
    const bool needsCredential = !d.keyFieldLabels.empty();
    CredentialProvider key = [stored, needsCredential]() -> std::optional<std::string> {
        if (stored && !stored->empty()) return stored;
        if (needsCredential) return std::nullopt;
        return std::string("local");
    };
    return {engines.baseURLOverride(d.id).value_or(d.defaultBaseURL),
            engines.modelOverride(d.id).value_or(
                d.defaultModel.value_or(CloudEngineFactory::fallbackModel(d.kind))),
            std::move(key)};
}

// The engines refuse an endpoint they cannot use as "接口地址无效". One that is refused only
// because it is plain http to a host outside this machine and the local network (its https
// form would do) is the transport policy's refusal, and is worded as such.
void refusePlainHTTPToPublicHosts(const std::string& endpoint) {
    constexpr std::string_view plain = "http://";
    if (endpoint.rfind(plain, 0) != 0 || EndpointURL::isAcceptable(endpoint)) return;
    if (EndpointURL::isAcceptable("https://" + endpoint.substr(plain.size())))
        throw URLError(URLError::Code::secureConnectionRequired);
}

} // namespace

CloudServiceVerification::CloudServiceVerification(EngineManager& engines,
                                                   std::chrono::milliseconds timeLimit,
                                                   QObject* parent)
    : QObject(parent), engines_(engines), timeLimit_(timeLimit) {}

CloudServiceVerification::~CloudServiceVerification() = default;

std::string CloudServiceVerification::joinedCredential(const std::vector<std::string>& fields) {
    return CloudCredential::join(fields);
}

std::optional<std::string> CloudServiceVerification::overrideFor(const std::string& input,
                                                                 const std::string& defaultValue) {
    if (input == defaultValue) return std::nullopt;
    return input;
}

bool CloudServiceVerification::isRunning(const std::string& id) const {
    return running_.count(id) > 0;
}

bool CloudServiceVerification::start(const CloudEngineDescriptor& descriptor,
                                     const CloudServiceInputs& inputs) {
    if (running_.count(descriptor.id)) return false;
    running_.insert(descriptor.id);
    runOffMainThread(
        alive_,
        [secrets = engines_.config().secrets(), fields = inputs.fields, id = descriptor.id,
         keyed = !descriptor.keyFieldLabels.empty()] {
            return storeCredential(*secrets, fields, id, keyed);
        },
        [this, descriptor, inputs](std::optional<std::optional<std::string>> stored,
                                   std::exception_ptr error) {
            // A refused or unreadable credential writes nothing more, and is not tested: the
            // test would prove the old one, or none.
            if (!stored) {
                fail(descriptor, error);
                return;
            }
            storeOverrides(descriptor, inputs);
            test(descriptor, *stored);
        });
    return true;
}

void CloudServiceVerification::test(const CloudEngineDescriptor& descriptor,
                                    const std::optional<std::string>& credential) {
    CloudEngineFactory::Inputs candidate = storedInputs(descriptor, engines_, credential);
    const std::string endpoint = candidate.baseURL;
    EnginePtr engine = engines_.makeTestEngine(descriptor, std::move(candidate));
    const std::chrono::milliseconds limit = timeLimit_;
    runOffMainThread(
        alive_,
        [engine = std::move(engine), endpoint, limit] {
            refusePlainHTTPToPublicHosts(endpoint);
            runWithTimeLimit(limit, [&](std::stop_token stop) {
                EngineManager::runConnectivityProbe(engine, stop);
            });
            return true;
        },
        [this, descriptor](std::optional<bool> passed, std::exception_ptr error) {
            if (!passed) {
                // What was stored stays, and so does the switch: the user corrects an input.
                fail(descriptor, error);
                return;
            }
            running_.erase(descriptor.id);
            engines_.setEnabled(descriptor.id, true);
            emit finished(descriptor.id, true, passedMessage);
        });
}

void CloudServiceVerification::fail(const CloudEngineDescriptor& descriptor,
                                    std::exception_ptr error) {
    running_.erase(descriptor.id);
    emit finished(descriptor.id, false,
                  ServiceFailureWording::cloudFailure(error, descriptor.isLocalService));
}

void CloudServiceVerification::storeOverrides(const CloudEngineDescriptor& d,
                                              const CloudServiceInputs& inputs) {
    if (d.supportsBaseURLEdit)
        engines_.setBaseURLOverride(overrideFor(inputs.baseURL, d.defaultBaseURL), d.id);
    if (d.supportsModelEdit)
        engines_.setModelOverride(overrideFor(inputs.model, d.defaultModel.value_or("")), d.id);
}

} // namespace quillora::app
