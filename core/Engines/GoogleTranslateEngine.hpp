#pragma once

#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <string>

namespace quillora {

// Google Cloud Translation, version 2: a JSON POST with the API key in the x-goog-api-key
// header, so the key never appears in a URL (where proxies and server logs keep it).
class GoogleTranslateEngine final : public TranslationEngine {
public:
    // `session` is borrowed: the program's one network session outlives every engine.
    GoogleTranslateEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                          NetworkService& session);

    std::string id() const override { return id_; }
    std::string displayName() const override { return "Google 翻译"; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud(displayName()); }

    // A source of "auto" is left out so that the service detects it.
    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The system's language code as Google names it ("zh-Hans" is "zh-CN", "zh-Hant" "zh-TW").
    static std::string lang(const std::string& code);

private:
    std::string id_;
    std::string baseURL_;
    CredentialProvider keyProvider_;
    NetworkService* session_;
};

} // namespace quillora
