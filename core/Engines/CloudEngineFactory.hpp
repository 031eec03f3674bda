#pragma once

#include <map>
#include <string>

#include "core/Config/EngineConfigStore.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Privacy/NetworkService.hpp"

namespace quillora {

// Where the fixed-host services (Tencent, Volcengine: their signatures cover their own host)
// are reached instead, by engine identifier. Empty in the program; tests point them at a
// loopback server.
using FixedHostEndpoints = std::map<std::string, std::string>;

// Builds the engine of a catalogue service, as the engine manager of the shell does: the
// user's base-URL and model overrides when set (else the defaults), a credential provider over
// the secret store, and the one network session. Overrides are read at each build, so a
// changed override takes effect with the next engine built.
struct CloudEngineFactory {
    // What one engine is built from: the endpoint, the model and the credential.
    struct Inputs {
        std::string baseURL;
        std::string model;
        CredentialProvider key;
    };

    // The inputs of the stored configuration: the overrides when set, else the descriptor's
    // defaults (then the family's fallback model), and the credential over the secret store.
    static Inputs storedInputs(const CloudEngineDescriptor& descriptor,
                               const EngineConfigStore& config);

    // The model a chat family falls back to when a descriptor has no default model.
    static std::string fallbackModel(CloudEngineKind kind);

    // The engine of the descriptor's protocol family (the construction contract's table).
    static EnginePtr make(const CloudEngineDescriptor& descriptor, const EngineConfigStore& config,
                          NetworkService& session = NetworkService::session(),
                          const FixedHostEndpoints& fixedHosts = {});
    // The same engine over inputs the caller resolved (a settings pane's unsaved values).
    static EnginePtr make(const CloudEngineDescriptor& descriptor, Inputs inputs,
                          NetworkService& session = NetworkService::session(),
                          const FixedHostEndpoints& fixedHosts = {});
};

} // namespace quillora
