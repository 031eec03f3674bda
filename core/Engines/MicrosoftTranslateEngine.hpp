#pragma once

#include "core/Engines/CloudEngine.hpp"

#include <string>
#include <utility>

namespace quillora {

// Microsoft Translator, version 3.0: a JSON POST with the subscription key, and the
// resource's region when there is one, in headers.
class MicrosoftTranslateEngine final : public CloudEngine<> {
public:
    static constexpr const char* name = "微软翻译";

    MicrosoftTranslateEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                             NetworkService& session);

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
};

} // namespace quillora
