#include "core/LLM/PromptContext.hpp"

namespace quillora {

PromptContext& PromptContext::shared() {
    static PromptContext context;
    return context;
}

std::int64_t PromptContext::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

PromptContext::Snapshot PromptContext::snapshot() const {
    std::lock_guard lock(mutex_);
    return {persona_, glossary_};
}

void PromptContext::setPersona(TranslationPersona persona) {
    std::lock_guard lock(mutex_);
    persona_ = persona;
    ++version_;
}

void PromptContext::setGlossary(std::vector<GlossaryPair> pairs) {
    std::lock_guard lock(mutex_);
    glossary_ = std::move(pairs);
    ++version_;
}

void PromptContext::update(TranslationPersona persona, std::vector<GlossaryPair> glossary) {
    std::lock_guard lock(mutex_);
    persona_ = persona;
    glossary_ = std::move(glossary);
    ++version_;
}

} // namespace quillora
