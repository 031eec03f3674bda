#pragma once

#include "core/Engines/CloudEngine.hpp"

#include <optional>
#include <string>

namespace quillora {

// Caiyun's translator: a JSON POST authorised by a token header. The service names only a
// direction toward Chinese, English or Japanese and detects the source language itself.
class CaiyunTranslateEngine final : public CloudEngine<> {
public:
    static constexpr const char* name = "彩云小译";

    CaiyunTranslateEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                          NetworkService& session);

    // A Traditional Chinese target is translated to Chinese (the service has no Traditional
    // direction) and converted with the shared script converter.
    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // "auto2zh", "auto2en" or "auto2ja"; absent for a target the service cannot translate to.
    static std::optional<std::string> transType(const std::string& target);
};

} // namespace quillora
