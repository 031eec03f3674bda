#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quillora {

// One word or short phrase of the vocabulary book with its review state.
struct VocabularyEntry {
    std::int64_t id = 0;
    std::string word;           // normalised: trimmed, lower case
    std::string preview;        // the short translation of the latest look-up
    std::string targetLanguage; // of the first look-up
    std::int64_t lookupCount = 1;
    std::chrono::system_clock::time_point firstSeen;
    std::chrono::system_clock::time_point lastSeen;
    int srsBox = 0; // Leitner box 0...5
    std::chrono::system_clock::time_point srsDueAt;

    bool operator==(const VocabularyEntry&) const = default;
};

} // namespace quillora
