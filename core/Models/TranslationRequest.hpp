#pragma once

#include <optional>
#include <string>

namespace quillora {

// One text to translate, as the caller captured it (never trimmed here).
struct TranslationRequest {
    std::string text;
    // A language tag such as "en" or "zh-Hans"; "auto" asks for detection.
    std::string sourceLanguage;
    std::string targetLanguage;
    // When present, language-model engines use it in place of their own instructions
    // (AI actions put their fixed system text here and the rendered template in `text`).
    std::optional<std::string> systemOverride;

    bool operator==(const TranslationRequest&) const = default;
};

} // namespace quillora
