/*
 * Turns a catalogue descriptor into a ready engine in two steps. First the endpoint, model and
 * credential provider are settled, from the stored configuration or by the caller; then a switch
 * on the protocol family picks the engine class and passes on the inputs that family uses. The
 * provider is only handed over here, not called, so building an engine reads no secret. The
 * session is passed by reference and has to outlive the engine.
 */
#include "core/Engines/CloudEngineFactory.hpp"

#include "core/Engines/AliyunTranslateEngine.hpp"
#include "core/Engines/BaiduTranslateEngine.hpp"
#include "core/Engines/CaiyunTranslateEngine.hpp"
#include "core/Engines/ClaudeEngine.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/DeepLEngine.hpp"
#include "core/Engines/GeminiEngine.hpp"
#include "core/Engines/GoogleTranslateEngine.hpp"
#include "core/Engines/MicrosoftTranslateEngine.hpp"
#include "core/Engines/NiuTransEngine.hpp"
#include "core/Engines/OpenAICompatibleEngine.hpp"
#include "core/Engines/TencentTranslateEngine.hpp"
#include "core/Engines/VolcengineTranslateEngine.hpp"
#include "core/Engines/YoudaoTranslateEngine.hpp"

namespace quillora {

std::string CloudEngineFactory::fallbackModel(CloudEngineKind kind) {
    switch (kind) {
    case CloudEngineKind::anthropic:
        return "claude-sonnet-5";
    case CloudEngineKind::gemini:
        return "gemini-2.5-flash";
    // The families without a model of their own land here too; make ignores the value for them.
    default:
        return "gpt-4o-mini";
    }
}

CloudEngineFactory::Inputs CloudEngineFactory::storedInputs(const CloudEngineDescriptor& d,
                                                            const EngineConfigStore& config) {
    // value_or tests presence only, so an override that is present but empty would still win.
    // Without a model override, "cloud.deepseek" gets its default "deepseek-chat", while
    // "cloud.baidu" has no default and gets "gpt-4o-mini", which its engine never receives.
    return {config.baseURLOverride(d.id).value_or(d.defaultBaseURL),
            config.modelOverride(d.id).value_or(d.defaultModel.value_or(fallbackModel(d.kind))),
            CloudCredential::provider(d, config.secrets())};
}

EnginePtr CloudEngineFactory::make(const CloudEngineDescriptor& d, const EngineConfigStore& config,
                                   NetworkService& session, const FixedHostEndpoints& fixedHosts) {
    // Both overloads meet in one switch, so stored and unsaved values build the same engine.
    return make(d, storedInputs(d, config), session, fixedHosts);
}

EnginePtr CloudEngineFactory::make(const CloudEngineDescriptor& d, Inputs inputs,
                                   NetworkService& session, const FixedHostEndpoints& fixedHosts) {
    std::string baseURL = std::move(inputs.baseURL);
    std::string model = std::move(inputs.model);
    // Moved on in exactly one case, since each case returns.
    CredentialProvider key = std::move(inputs.key);
    using K = CloudEngineKind;
    switch (d.kind) {
    case K::openAICompatible:
        // The name is passed along because several services share this class and each needs its
        // own label.
        return std::make_shared<OpenAICompatibleEngine>(d.id, d.name, baseURL, model,
                                                        std::move(key), session);
    case K::anthropic:
        return std::make_shared<ClaudeEngine>(d.id, baseURL, model, std::move(key), session);
    case K::gemini:
        return std::make_shared<GeminiEngine>(d.id, baseURL, model, std::move(key), session);
    case K::deepl:
        return std::make_shared<DeepLEngine>(d.id, baseURL, std::move(key), session);
    case K::baidu:
        return std::make_shared<BaiduTranslateEngine>(d.id, baseURL, std::move(key), session);
    case K::youdao:
        return std::make_shared<YoudaoTranslateEngine>(d.id, baseURL, std::move(key), session);
    case K::caiyun:
        return std::make_shared<CaiyunTranslateEngine>(d.id, baseURL, std::move(key), session);
    case K::niutrans:
        return std::make_shared<NiuTransEngine>(d.id, baseURL, std::move(key), session);
    case K::google:
        return std::make_shared<GoogleTranslateEngine>(d.id, baseURL, std::move(key), session);
    case K::microsoft:
        return std::make_shared<MicrosoftTranslateEngine>(d.id, baseURL, std::move(key), session);
    case K::aliyun:
        return std::make_shared<AliyunTranslateEngine>(d.id, baseURL, std::move(key), session);
    // These two services sign their fixed host; the stored endpoint does not apply to them.
    case K::tencent: {
        // Looked up by service identifier: an entry under "cloud.tencent" replaces the default
        // endpoint, and inputs.baseURL is dropped either way.
        auto host = fixedHosts.find(d.id);
        return std::make_shared<TencentTranslateEngine>(
            d.id, std::move(key), session,
            host != fixedHosts.end() ? host->second : TencentTranslateEngine::defaultEndpoint);
    }
    case K::volcengine: {
        auto host = fixedHosts.find(d.id);
        return std::make_shared<VolcengineTranslateEngine>(
            d.id, std::move(key), session,
            host != fixedHosts.end() ? host->second : VolcengineTranslateEngine::defaultEndpoint);
    }
    }
    // Reached only by a kind that matches no case; the caller then gets a null pointer.
    return nullptr;
}

} // namespace quillora
