/*
 * Holds the translation persona and glossary behind one mutex; writers change the data and the
 * version under the same lock.
 */
#include "core/LLM/PromptContext.hpp"

#include "core/LLM/GlossaryLimit.hpp"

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
    // Trimmed before storing, so snapshots copy a bounded list.
    pairs.resize(GlossaryLimit::leadingCount(pairs));
    glossary_ = std::move(pairs);
    ++version_;
}

// One lock and one version step for both values; calling the two setters instead would let a
// reader see the new persona with the old glossary.
void PromptContext::update(TranslationPersona persona, std::vector<GlossaryPair> glossary) {
    std::lock_guard lock(mutex_);
    persona_ = persona;
    glossary.resize(GlossaryLimit::leadingCount(glossary));
    glossary_ = std::move(glossary);
    ++version_;
}

} // namespace quillora
