#pragma once

#include "core/LLM/PromptContext.hpp"
#include "core/Models/TranslationRequest.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillora {

// The prompt texts of language-model translation. Pure functions.
struct TranslationPrompt {
    // The instructions: translate [原文] into `targetLanguage` (the code as given), keep markup,
    // output only the translation, plus the persona's style line.
    static std::string system(const std::string& targetLanguage, TranslationPersona persona);
    // The whole model input: instructions, glossary, "[原文]" section, and the "[译文]" marker
    // where the model continues.
    static std::string build(const TranslationRequest& request,
                             const std::vector<GlossaryPair>& glossary, TranslationPersona persona);
    // The glossary's lines ("source => target", joined by line feeds): its leading pairs within
    // GlossaryLimit, however many it is handed. Empty for an empty glossary.
    static std::string glossaryLines(const std::vector<GlossaryPair>& glossary);
    // The text between the source marker and the translation marker of a built prompt.
    static std::optional<std::string> extractSource(const std::string& prompt);
};

} // namespace quillora
