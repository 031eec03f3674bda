#pragma once

#include <string_view>

namespace quillora {

// Whether a selected or typed text is one English word worth a dictionary look-up.
struct DictionaryHeuristic {
    // True for 2 to 32 characters that start with an ASCII letter and hold only ASCII letters,
    // hyphens and apostrophes (' or ’), once white space and the punctuation and quotation
    // marks around a word (.,!?;:"'’“”()[]{}<>) are trimmed from both ends. Pure; any thread.
    static bool isCandidate(std::string_view text);
};

} // namespace quillora
