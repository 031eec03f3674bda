#pragma once

#include "core/Engines/CloudCredential.hpp"
#include "core/Engines/TranslationEngine.hpp"
#include "core/Privacy/NetworkService.hpp"

#include <optional>
#include <string>

namespace quillora {

// Caiyun's translator: a JSON POST authorised by a token header. The service names only a
// direction toward Chinese, English or Japanese and detects the source language itself.
class CaiyunTranslateEngine final : public TranslationEngine {
public:
    // `session` is borrowed: the program's one network session outlives every engine.
    CaiyunTranslateEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                          NetworkService& session);

    std::string id() const override { return id_; }
    std::string displayName() const override { return "彩云小译"; }
    bool isLocal() const override { return false; }
    ProcessingPath processingPath() const override { return ProcessingPath::cloud(displayName()); }

    // A Traditional Chinese target is translated to Chinese (the service has no Traditional
    // direction) and converted with the shared script converter.
    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // "auto2zh", "auto2en" or "auto2ja"; absent for a target the service cannot translate to.
    static std::optional<std::string> transType(const std::string& target);

private:
    std::string id_;
    std::string baseURL_;
    CredentialProvider keyProvider_;
    NetworkService* session_;
};

} // namespace quillora
