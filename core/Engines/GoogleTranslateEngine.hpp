#pragma once

#include "core/Engines/CloudEngine.hpp"

#include <string>

namespace quillora {

// Google Cloud Translation, version 2: a JSON POST with the API key in the x-goog-api-key
// header, so the key never appears in a URL (where proxies and server logs keep it).
class GoogleTranslateEngine final : public CloudEngine<> {
public:
    static constexpr const char* name = "Google 翻译";

    GoogleTranslateEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                          NetworkService& session);

    // A source of "auto" is left out so that the service detects it.
    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The system's language code as Google names it ("zh-Hans" is "zh-CN", "zh-Hant" "zh-TW").
    static std::string lang(const std::string& code);
};

} // namespace quillora
