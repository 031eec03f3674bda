// Threads: each test runs on a background thread of its own (runOffMainThread) with its own
// engine, made beforehand on the interface thread; its end comes back to the
// interface thread through postWhileAlive; the running set and the stores are written only
// there, so nothing is shared between tests and none waits for another.
#include "app/App/CloudServiceVerification.hpp"

#include "app/App/CredentialInputsText.hpp"
#include "app/App/ServiceFailureWording.hpp"
#include "app/App/VerificationTimeLimit.hpp"
#include "app/Platform/EngineManager.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/CloudEngineFactory.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "core/Privacy/URLError.hpp"

namespace quillora::app {

namespace {

// What the test runs with: the configuration just stored, read once here on the interface
// thread, so the test thread holds its engine alone and never the manager.
CloudEngineFactory::Inputs storedInputs(const CloudEngineDescriptor& d,
                                        const EngineManager& engines) {
    const std::optional<std::string> stored = engines.apiKey(d.id);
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
    try {
        store(descriptor, inputs);
    } catch (const SecretStoreError& e) {
        // The old credential is still in place; testing now would prove that one.
        emit finished(descriptor.id, false, "凭据未能保存：" + e.message());
        return true;
    }
    running_.insert(descriptor.id);
    CloudEngineFactory::Inputs candidate = storedInputs(descriptor, engines_);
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
            running_.erase(descriptor.id);
            if (!passed) {
                // What was stored stays, and so does the switch: the user corrects an input.
                emit finished(
                    descriptor.id, false,
                    ServiceFailureWording::cloudFailure(error, descriptor.isLocalService));
                return;
            }
            engines_.setEnabled(descriptor.id, true);
            emit finished(descriptor.id, true, passedMessage);
        });
    return true;
}

void CloudServiceVerification::store(const CloudEngineDescriptor& d,
                                     const CloudServiceInputs& inputs) {
    // Inputs of nothing but blanks and separators remove the credential: trimmed as a whole
    // they would leave a bare "||" behind.
    engines_.setAPIKey(holdsNoCredential(inputs.fields)
                           ? std::nullopt
                           : std::optional<std::string>(joinedCredential(inputs.fields)),
                       d.id);
    if (d.supportsBaseURLEdit)
        engines_.setBaseURLOverride(overrideFor(inputs.baseURL, d.defaultBaseURL), d.id);
    if (d.supportsModelEdit)
        engines_.setModelOverride(overrideFor(inputs.model, d.defaultModel.value_or("")), d.id);
}

} // namespace quillora::app
