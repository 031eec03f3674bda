/*
 * Builds cloud engines from stored settings and decides which of them ask for consent. Settings
 * calls pass straight to config_, which also holds the secret store. Engines for translation go
 * through makeCloudEngine(), which wraps the plain engine in the consent gate, while the two test
 * paths use engines without it. The builds share the network session and the fixed hosts.
 */
#include "app/Platform/EngineManager.hpp"

#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/CloudEngineFactory.hpp"

#include <algorithm>

namespace quillora::app {

EngineManager::EngineManager(std::shared_ptr<SecretStore> secrets, UserDefaults& defaults,
                             ConsentCallback consent, NetworkService& session,
                             FixedHostEndpoints fixedHosts)
    : config_(defaults, std::move(secrets)), consent_(std::move(consent)), session_(session),
      fixedHosts_(std::move(fixedHosts)) {
    // Fail closed: without someone to ask, nothing leaves the machine.
    if (!consent_) consent_ = [](const std::string&, std::stop_token) { return false; };
}

void EngineManager::setAPIKey(const std::optional<std::string>& key, const std::string& id) {
    config_.setAPIKey(key, id);
}

std::optional<std::string> EngineManager::apiKey(const std::string& id) const {
    return config_.secrets()->secret(id);
}

bool EngineManager::isEnabled(const std::string& id) const {
    return config_.isEnabled(id);
}

void EngineManager::setEnabled(const std::string& id, bool enabled) {
    config_.setEnabled(id, enabled);
}

UserDefaults::Observation EngineManager::observeEnabledSet(std::function<void()> observer) const {
    return config_.observeEnabled(std::move(observer));
}

std::vector<EnginePtr> EngineManager::enabledCloudEngines() const {
    // Read once, so that one pass sees one list even if a setting changes meanwhile.
    const auto enabled = config_.enabledEngineIDs();
    std::vector<EnginePtr> engines;
    // Walking the catalogue rather than the stored list gives catalogue order and drops unknown or
    // repeated identifiers: with a catalogue of a, b, c, a stored list of b, x, a, b yields a, b.
    for (const auto& descriptor : CloudEngineCatalog::all())
        if (std::find(enabled.begin(), enabled.end(), descriptor.id) != enabled.end())
            engines.push_back(makeCloudEngine(descriptor));
    return engines;
}

std::optional<std::string> EngineManager::baseURLOverride(const std::string& id) const {
    return config_.baseURLOverride(id);
}

void EngineManager::setBaseURLOverride(const std::optional<std::string>& value,
                                       const std::string& id) {
    config_.setBaseURLOverride(value, id);
}

std::optional<std::string> EngineManager::modelOverride(const std::string& id) const {
    return config_.modelOverride(id);
}

void EngineManager::setModelOverride(const std::optional<std::string>& value,
                                     const std::string& id) {
    config_.setModelOverride(value, id);
}

// The engine returned here asks no consent question, so it must not leave this class;
// makeCloudEngine() gates it, and testConnectivity() uses it for one probe.
EnginePtr EngineManager::makeUngatedEngine(const CloudEngineDescriptor& descriptor) const {
    return CloudEngineFactory::make(descriptor, config_, session_, fixedHosts_);
}

EnginePtr EngineManager::makeCloudEngine(const CloudEngineDescriptor& descriptor) const {
    EnginePtr engine = makeUngatedEngine(descriptor);
    // No engine means nothing to gate; the null goes on to the caller.
    if (!engine) return nullptr;
    return CloudConsentGating::gate(std::move(engine), consent_);
}

void EngineManager::runConnectivityProbe(const EnginePtr& engine, std::stop_token stop) {
    // Turns a null engine into an exception, so that a service that could not be built fails the
    // test like any other error.
    if (!engine) throw CloudEngineError::badURL();
    // The translated text is discarded: returning without an exception is the whole result.
    const TranslationRequest probe{"hello", "auto", "zh-Hans", std::nullopt};
    (void)engine->translate(probe, stop);
}

void EngineManager::testConnectivity(const CloudEngineDescriptor& descriptor,
                                     std::stop_token stop) const {
    runConnectivityProbe(makeUngatedEngine(descriptor), stop);
}

// Takes its values from `candidate` and passes neither config_ nor consent_, so stored settings
// are neither read nor changed here. The session is still the manager's, so the network rules that
// apply to other engines hold for this one too.
EnginePtr EngineManager::makeTestEngine(const CloudEngineDescriptor& descriptor,
                                        CloudEngineFactory::Inputs candidate) const {
    return CloudEngineFactory::make(descriptor, std::move(candidate), session_, fixedHosts_);
}

} // namespace quillora::app
