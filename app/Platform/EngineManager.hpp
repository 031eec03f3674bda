#pragma once

#include "core/Config/EngineConfigStore.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/Engines/CloudEngineFactory.hpp"
#include "core/Engines/ConsentGatedEngine.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Privacy/NetworkService.hpp"
#include "core/Privacy/SecretStore.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora::app {

// The user's configuration of the catalogue's cloud services and the one place that builds
// their engines. Credentials live in the secret store under the engine identifier; the enabled
// list and the base-URL and model overrides live in the user defaults. Nothing is cached: every
// query reads the stores again and every build makes a new engine.
//
// Every engine it hands out for translation asks the consent callback before each request
// (and, like every request of the program, is refused by the network session in privacy
// mode), so no caller can send the user's text to a cloud service without the question.
// Callers must not wrap these engines again.
//
// Configuration calls belong to the main thread. The engines and their credential providers
// may run on any thread.
class EngineManager final {
public:
    // Borrows `defaults` and `session` for the manager's lifetime. An empty `consent` refuses
    // every cloud request.
    // `fixedHosts` points the fixed-host services elsewhere (tests only).
    EngineManager(std::shared_ptr<SecretStore> secrets, UserDefaults& defaults,
                  ConsentCallback consent, NetworkService& session = NetworkService::session(),
                  FixedHostEndpoints fixedHosts = {});

    // Stores the credential trimmed of white space and line breaks; absent or blank deletes
    // it. Throws SecretStoreError when the store could not do it: the credential is then not
    // saved (the old one, if any, is still in place) and the caller must say so.
    void setAPIKey(const std::optional<std::string>& key, const std::string& engineID);
    // The stored credential string, unchanged; absent when none is stored or it is unreadable.
    // Blocking (a keyring may take seconds). A caller that must not take an unreadable
    // credential for none, as a settings pane, asks the store's readSecret() off the interface
    // thread instead.
    std::optional<std::string> apiKey(const std::string& engineID) const;

    bool isEnabled(const std::string& engineID) const;
    // The stored engine configuration (enabled services, overrides).
    const EngineConfigStore& config() const { return config_; }
    // No credential check here; the settings panes decide when a service may be switched on.
    void setEnabled(const std::string& engineID, bool enabled);
    // Calls `observer` after every change of the enabled set, whoever made it (a settings
    // switch, a verification, the tray's modes), on the writing thread, while the observation
    // lives.
    [[nodiscard]] UserDefaults::Observation observeEnabledSet(std::function<void()> observer) const;
    // The engines of the enabled services, in catalogue order; consent-gated.
    std::vector<EnginePtr> enabledCloudEngines() const;

    // Overrides: stored trimmed, absent removes; a blank stored value reads as no override.
    std::optional<std::string> baseURLOverride(const std::string& engineID) const;
    void setBaseURLOverride(const std::optional<std::string>& value, const std::string& engineID);
    std::optional<std::string> modelOverride(const std::string& engineID) const;
    void setModelOverride(const std::optional<std::string>& value, const std::string& engineID);

    // A new, consent-gated engine of the service with the current overrides. Its credential is
    // read from the secret store on each request, so a credential saved later takes effect
    // with the next request. It reports itself as not local.
    EnginePtr makeCloudEngine(const CloudEngineDescriptor& descriptor) const;

    // Translates "hello" (auto → zh-Hans) with a fresh engine of the service, without the
    // consent question: the user asked for this request. Returns when the service answered;
    // otherwise throws the engine's error unchanged (HTTP status, missing key, privacy mode,
    // CancellationError when `stop` is requested). Changes no state. Blocking: call it off the
    // main thread.
    void testConnectivity(const CloudEngineDescriptor& descriptor, std::stop_token stop = {}) const;
    // An engine of the service over values that are not stored (a settings pane's inputs),
    // without the consent question, so a credential can be proved before it replaces the
    // stored one. It holds nothing of the manager: it may outlive it.
    EnginePtr makeTestEngine(const CloudEngineDescriptor& descriptor,
                             CloudEngineFactory::Inputs candidate) const;
    // The test translation of testConnectivity() with `engine`; throws what it throws.
    // Blocking, any thread.
    static void runConnectivityProbe(const EnginePtr& engine, std::stop_token stop = {});

private:
    EnginePtr makeUngatedEngine(const CloudEngineDescriptor& descriptor) const;

    EngineConfigStore config_;
    ConsentCallback consent_;
    NetworkService& session_;
    FixedHostEndpoints fixedHosts_;
};

} // namespace quillora::app
