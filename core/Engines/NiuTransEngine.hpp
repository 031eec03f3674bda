#pragma once

#include "core/Engines/CloudEngine.hpp"

#include <string>

namespace quillora {

// NiuTrans text translation: a JSON POST that carries the API key in its body.
class NiuTransEngine final : public CloudEngine<> {
public:
    static constexpr const char* name = "小牛翻译";

    NiuTransEngine(std::string id, std::string baseURL, CredentialProvider keyProvider,
                   NetworkService& session);

    TranslationResult translate(const TranslationRequest& request,
                                std::stop_token stop = {}) const override;

    // The system's language code as NiuTrans names it ("zh-Hant" is "cht").
    static std::string lang(const std::string& code);
};

} // namespace quillora
