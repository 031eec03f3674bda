#pragma once

#include "core/LLM/TranslationPersona.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quillora {

// One glossary term and the rendering a translation must use for it.
struct GlossaryPair {
    std::string source;
    std::string target;
    bool operator==(const GlossaryPair&) const = default;
};

// The persona and glossary that steer every language-model translation of the process. Each
// update raises the version, which translation-cache keys carry, so translations made under
// another persona or glossary are never reused.
class PromptContext {
public:
    struct Snapshot {
        TranslationPersona persona;
        std::vector<GlossaryPair> glossary;
    };

    PromptContext() = default;
    static PromptContext& shared();

    std::int64_t version() const;
    // Persona and glossary read together, so a snapshot never mixes two updates.
    Snapshot snapshot() const;
    // Each setter raises the version by one, even when nothing changed. A glossary keeps only
    // its leading pairs within GlossaryLimit: every request copies it.
    void setPersona(TranslationPersona persona);
    void setGlossary(std::vector<GlossaryPair> pairs);
    void update(TranslationPersona persona, std::vector<GlossaryPair> glossary);

private:
    mutable std::mutex mutex_;
    TranslationPersona persona_ = TranslationPersona::standard;
    std::vector<GlossaryPair> glossary_;
    std::int64_t version_ = 0;
};

} // namespace quillora
