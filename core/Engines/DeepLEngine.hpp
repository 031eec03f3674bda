#pragma once

#include "core/Engines/CloudEngine.hpp"

#include <string>

namespace quillora {

// The DeepL translation interface (version 2): one form POST per translation, authorised by
// the "DeepL-Auth-Key" scheme. The engine posts to the base URL it is given (the free or the
// paid host).
class DeepLEngine final : public CloudEngine<> {
public:
    static constexpr const char* name = "DeepL";

    DeepLEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                NetworkService& session);

    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The service's code of a language: "zh-Hans", "zh" and "zh-Hant" are "ZH" (the service
    // has one Chinese source language), the other codes upper-cased whole ("it" → "IT").
    static std::string deeplLang(const std::string& code);
    // The code of a target language: as deeplLang, except that Traditional Chinese is
    // "ZH-HANT", so that a Traditional target gets Traditional text.
    static std::string deeplTargetLang(const std::string& code);
};

} // namespace quillora
