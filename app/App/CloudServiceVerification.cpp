// Threads: each test runs on a background thread of its own (runOffMainThread) with its own
// engine, made beforehand on the interface thread; its end comes back to the
// interface thread through postWhileAlive, and only there are the running set and the stores
// written, so nothing is shared between tests and none waits for another.
#include "app/App/CloudServiceVerification.hpp"

#include "app/App/CredentialInputsText.hpp"
#include "app/App/ServiceFailureWording.hpp"
#include "app/App/VerificationTimeLimit.hpp"
#include "app/Platform/EngineManager.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/CloudEngineFactory.hpp"
#include "core/Engines/EndpointURL.hpp"
#include "core/Privacy/SecretStore.hpp"
#include "core/Privacy/URLError.hpp"

namespace quillora::app {

namespace {

// What the test runs with: the inputs as save would store them, read back as the engine
// factory reads the stored configuration.
CloudEngineFactory::Inputs candidateInputs(const CloudEngineDescriptor& d,
                                           const CloudServiceInputs& inputs,
                                           const EngineManager& engines) {
    const std::string credential =
        unicode::trimmed(CloudServiceVerification::joinedCredential(inputs.fields));
    const bool needsCredential = !d.keyFieldLabels.empty();
    CredentialProvider key = [credential, needsCredential]() -> std::optional<std::string> {
        if (!credential.empty()) return credential;
        if (needsCredential) return std::nullopt;
        return std::string("local");
    };
    auto resolved = [](const std::optional<std::string>& value) -> std::optional<std::string> {
        if (!value) return std::nullopt;
        std::string trimmed = unicode::trimmed(*value);
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    };
    std::optional<std::string> baseURL =
        d.supportsBaseURLEdit
            ? resolved(CloudServiceVerification::overrideFor(inputs.baseURL, d.defaultBaseURL))
            : engines.baseURLOverride(d.id);
    std::optional<std::string> model = d.supportsModelEdit
                                           ? resolved(CloudServiceVerification::overrideFor(
                                                 inputs.model, d.defaultModel.value_or("")))
                                           : engines.modelOverride(d.id);
    return {baseURL.value_or(d.defaultBaseURL),
            model.value_or(d.defaultModel.value_or(CloudEngineFactory::fallbackModel(d.kind))),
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

bool CloudServiceVerification::asksForRemoval(const CloudEngineDescriptor& d,
                                              const std::vector<std::string>& fields) const {
    if (d.keyFieldLabels.empty()) return false;
    if (!holdsNoCredential(fields)) return false;
    const std::optional<std::string> stored = engines_.apiKey(d.id);
    return stored && !stored->empty();
}

void CloudServiceVerification::removeCredential(const CloudEngineDescriptor& d) {
    engines_.setAPIKey(std::nullopt, d.id);
    engines_.setEnabled(d.id, false);
}

bool CloudServiceVerification::start(const CloudEngineDescriptor& descriptor,
                                     CloudServiceInputs inputs) {
    if (!running_.insert(descriptor.id).second) return false;
    CloudEngineFactory::Inputs candidate = candidateInputs(descriptor, inputs, engines_);
    const std::string endpoint = candidate.baseURL;
    // Made here: the test thread holds the engine alone, never the manager.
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
        [this, descriptor, inputs = std::move(inputs)](std::optional<bool> passed,
                                                       std::exception_ptr error) {
            running_.erase(descriptor.id);
            if (!passed) {
                emit finished(
                    descriptor.id, false,
                    ServiceFailureWording::cloudFailure(error, descriptor.isLocalService));
                return;
            }
            try {
                store(descriptor, inputs);
            } catch (const SecretStoreError& e) {
                // The old credential is still in place; nothing was switched on.
                emit finished(descriptor.id, false, "凭据未能保存：" + e.message());
                return;
            }
            emit finished(descriptor.id, true, passedMessage);
        });
    return true;
}

void CloudServiceVerification::store(const CloudEngineDescriptor& d,
                                     const CloudServiceInputs& inputs) {
    engines_.setAPIKey(joinedCredential(inputs.fields), d.id);
    if (d.supportsBaseURLEdit)
        engines_.setBaseURLOverride(overrideFor(inputs.baseURL, d.defaultBaseURL), d.id);
    if (d.supportsModelEdit)
        engines_.setModelOverride(overrideFor(inputs.model, d.defaultModel.value_or("")), d.id);
    engines_.setEnabled(d.id, true);
}

} // namespace quillora::app
