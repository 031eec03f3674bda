#pragma once

#include "core/LLM/PromptContext.hpp"

#include <cstdint>
#include <string>

namespace quillora {

// One preferred rendering of a term. Higher priorities reach the prompts first.
struct GlossaryTerm {
    std::int64_t id = 0; // ignored by add
    std::string source;
    std::string target;
    std::string domain; // free-text subject area, may be empty
    int priority = 0;

    GlossaryPair pair() const { return {source, target}; }
    bool operator==(const GlossaryTerm&) const = default;
};

} // namespace quillora
