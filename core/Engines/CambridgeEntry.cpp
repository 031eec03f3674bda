/*
 * Holds a dictionary entry and renders it as text in two forms: a numbered listing with headword
 * and phonetics, and a single line of meanings. Both show a sense's translation and fall back to
 * its definition.
 */
#include "core/Engines/CambridgeEntry.hpp"

namespace quillora {

namespace {
// Returns a reference into the sense, valid only while that sense lives.
const std::string& shownMeaning(const CambridgeSense& sense) {
    return sense.translation.empty() ? sense.definition : sense.translation;
}
} // namespace

CambridgeEntry::CambridgeEntry(std::string headword, std::string partOfSpeech,
                               std::vector<std::string> phonetics,
                               std::vector<CambridgeSense> senses,
                               std::vector<std::string> ukPhonetics,
                               std::vector<std::string> usPhonetics)
    : headword(std::move(headword)), partOfSpeech(std::move(partOfSpeech)),
      phonetics(std::move(phonetics)), ukPhonetics(std::move(ukPhonetics)),
      usPhonetics(std::move(usPhonetics)), senses(std::move(senses)) {}

// Headword "run", part of speech "verb" and phonetic "rʌn" give "run  [verb]  /rʌn/", followed by
// one line per sense.
std::string CambridgeEntry::asText() const {
    std::string text = headword;
    if (!partOfSpeech.empty()) text += "  [" + partOfSpeech + "]";
    if (!phonetics.empty()) {
        text += " ";
        for (const auto& ipa : phonetics)
            text += " /" + ipa + "/";
    }
    for (std::size_t i = 0; i < senses.size(); ++i)
        text += "\n" + std::to_string(i + 1) + ". " + shownMeaning(senses[i]);
    return text;
}

std::string CambridgeEntry::joinedTranslations() const {
    std::string joined;
    for (const auto& sense : senses) {
        const std::string& meaning = shownMeaning(sense);
        // Skipping empty meanings avoids doubled separators.
        if (meaning.empty()) continue;
        if (!joined.empty()) joined += "；";
        joined += meaning;
    }
    return joined;
}

} // namespace quillora
