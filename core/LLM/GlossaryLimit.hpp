#pragma once

#include "core/LLM/PromptContext.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace quillora {

// How large the glossary may grow. Every term goes into every language-model request, so the
// whole glossary has to fit beside the text in the smallest context the program runs a model
// with: the local models read 32 768 tokens. 32 KiB of term text is some ten thousand tokens,
// a third of that, and a thousand terms of ordinary length ("machine learning => 机器学习"
// takes 33 bytes) — far more than a personal glossary holds. The store refuses terms beyond
// it, and the prompt context and the prompt texts carry no more than it, whatever they are
// handed.
struct GlossaryLimit {
    static constexpr std::size_t maxBytes = 32 * 1024;
    // What the store says when a term does not fit.
    static constexpr const char* fullMessage = "术语表已满（全部术语合计最多 32 KB）";
    // What a term's prompt line adds to its texts: " => " and a line break.
    static constexpr std::size_t lineBytes = 5;

    // What one term takes of maxBytes: its texts and lineBytes. A term's domain counts too,
    // though prompts leave it out: it is stored and listed with the term.
    static constexpr std::size_t bytes(std::string_view source, std::string_view target,
                                       std::string_view domain = {}) {
        return source.size() + target.size() + domain.size() + lineBytes;
    }
    // How many leading pairs fit within maxBytes together: the ones a prompt carries.
    static std::size_t leadingCount(const std::vector<GlossaryPair>& pairs) {
        std::size_t used = 0;
        std::size_t kept = 0;
        for (; kept < pairs.size(); ++kept) {
            used += bytes(pairs[kept].source, pairs[kept].target);
            if (used > maxBytes) break;
        }
        return kept;
    }
};

} // namespace quillora
