#pragma once

#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <string>

namespace quillora {

// NiuTrans text translation: a JSON POST that carries the API key in its body.
class NiuTransEngine final : public TranslationEngine {
public:
    // `session` is borrowed: the program's one network session outlives every engine.
    NiuTransEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                   NetworkService& session);

    std::string id() const override { return id_; }
    std::string displayName() const override { return "小牛翻译"; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud(displayName()); }

    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The system's language code as NiuTrans names it ("zh-Hant" is "cht").
    static std::string lang(const std::string& code);

private:
    std::string id_;
    std::string baseURL_;
    CredentialProvider keyProvider_;
    NetworkService* session_;
};

} // namespace quillora
