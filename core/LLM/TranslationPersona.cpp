/*
 * Keeps each persona's stored name, label and style sentence in one table that the lookups share.
 */
#include "core/LLM/TranslationPersona.hpp"

namespace quillora {
namespace {
struct Row {
    TranslationPersona persona;
    std::string_view raw, label, instruction;
};
// row() indexes this table by enumerator value, so its order must match TranslationPersona; the
// persona column serves the reverse lookup.
constexpr Row rows[] = {
    {TranslationPersona::standard, "standard", "标准", ""},
    {TranslationPersona::formal, "formal", "正式商务", "使用正式、专业的商务书面语气。"},
    {TranslationPersona::casual, "casual", "口语通俗", "使用自然口语、通俗易懂的表达。"},
    {TranslationPersona::academic, "academic", "学术严谨", "使用严谨的学术语气，保持术语准确。"},
    {TranslationPersona::concise, "concise", "简练去客套", "尽量简练，去除冗余与客套。"},
    {TranslationPersona::polite, "polite", "礼貌委婉", "使用礼貌、委婉的语气。"},
};
const Row& row(TranslationPersona p) {
    return rows[static_cast<int>(p)];
}
} // namespace

std::string_view toRaw(TranslationPersona p) {
    return row(p).raw;
}

// Exact, case-sensitive match; an unknown name gives nothing rather than a default persona.
std::optional<TranslationPersona> translationPersonaFromRaw(std::string_view raw) {
    for (const Row& r : rows)
        if (r.raw == raw) return r.persona;
    return std::nullopt;
}

std::string_view label(TranslationPersona p) {
    return row(p).label;
}

std::optional<std::string_view> instruction(TranslationPersona p) {
    // An empty sentence becomes absent, so TranslationPrompt::system adds no style line.
    if (row(p).instruction.empty()) return std::nullopt;
    return row(p).instruction;
}

} // namespace quillora
