#include "core/Engines/CloudEngineFactory.hpp"

#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/OpenAICompatibleEngine.hpp"

namespace quillora {

std::string CloudEngineFactory::fallbackModel(CloudEngineKind kind) {
    switch (kind) {
    case CloudEngineKind::anthropic: return "claude-sonnet-5";
    case CloudEngineKind::gemini: return "gemini-2.5-flash";
    default: return "gpt-4o-mini";
    }
}

EnginePtr CloudEngineFactory::make(const CloudEngineDescriptor& d, const EngineConfigStore& config,
                                   NetworkService& session) {
    std::string baseURL = config.baseURLOverride(d.id).value_or(d.defaultBaseURL);
    std::string model = config.modelOverride(d.id).value_or(d.defaultModel.value_or(fallbackModel(d.kind)));
    CredentialProvider key = CloudCredential::provider(d, config.secrets());
    switch (d.kind) {
    case CloudEngineKind::openAICompatible:
        return std::make_shared<OpenAICompatibleEngine>(d.id, d.name, baseURL, model, std::move(key), session);
    default: return nullptr;
    }
}

} // namespace quillora
