#pragma once

#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <string>
#include <utility>

namespace quillora {

// Microsoft Translator, version 3.0: a JSON POST with the subscription key, and the
// resource's region when there is one, in headers.
class MicrosoftTranslateEngine final : public TranslationEngine {
public:
    // `session` is borrowed: the program's one network session outlives every engine.
    MicrosoftTranslateEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                             NetworkService& session);

    std::string id() const override { return id_; }
    std::string displayName() const override { return "微软翻译"; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud(displayName()); }

    // A credential with an empty key part is missing; a source of "auto" is left out so that
    // the service detects it.
    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The system's language code as Microsoft names it ("zh" is "zh-Hans").
    static std::string lang(const std::string& code);
    // (key, region): the text before the first "|" and the whole rest after it; the region is
    // empty when there is no "|". The key is never taken from the region's place, so "|eastasia"
    // is an empty key, not the key "eastasia".
    static std::pair<std::string, std::string> splitKey(const std::string& credential);

private:
    std::string id_;
    std::string baseURL_;
    CredentialProvider keyProvider_;
    NetworkService* session_;
};

} // namespace quillora
