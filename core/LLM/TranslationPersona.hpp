#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// The tone of language-model translations. Stored by its raw value (the case name).
enum class TranslationPersona { standard, formal, casual, academic, concise, polite };

constexpr std::array<TranslationPersona, 6> allTranslationPersonas = {
    TranslationPersona::standard, TranslationPersona::formal,  TranslationPersona::casual,
    TranslationPersona::academic, TranslationPersona::concise, TranslationPersona::polite,
};

std::string_view toRaw(TranslationPersona persona);
std::optional<TranslationPersona> translationPersonaFromRaw(std::string_view raw);
// What pickers show.
std::string_view label(TranslationPersona persona);
// The style sentence added to the system prompt; absent for the standard persona.
std::optional<std::string_view> instruction(TranslationPersona persona);

} // namespace quillora
