#pragma once

#include <string>
#include <vector>

namespace quillora {

// One example sentence of a dictionary sense.
struct CambridgeExample {
    std::string text;
    // Empty when the page gives none.
    std::string translation;

    bool operator==(const CambridgeExample&) const = default;
};

// One numbered sense of a dictionary entry.
struct CambridgeSense {
    // Never empty.
    std::string definition;
    // Empty when the page gives none.
    std::string translation;
    // The level label the page shows beside the sense ("A1", "B2"); empty when none.
    std::string level;
    // At most three.
    std::vector<CambridgeExample> examples;

    bool operator==(const CambridgeSense&) const = default;
};

// A word as the online dictionary describes it, already reduced to plain text.
struct CambridgeEntry {
    // Never empty.
    std::string headword;
    // Empty when the page shows none.
    std::string partOfSpeech;
    // The page's IPA transcriptions, without duplicates, at most two.
    std::vector<std::string> phonetics;
    // British and American transcriptions, without duplicates.
    std::vector<std::string> ukPhonetics;
    std::vector<std::string> usPhonetics;
    // In page order.
    std::vector<CambridgeSense> senses;

    CambridgeEntry() = default;
    CambridgeEntry(std::string headword, std::string partOfSpeech,
                   std::vector<std::string> phonetics, std::vector<CambridgeSense> senses,
                   std::vector<std::string> ukPhonetics = {},
                   std::vector<std::string> usPhonetics = {});

    // The entry as plain text: "headword  [pos]  /ipa/ /ipa/", then one numbered line per
    // sense with its translation (its definition when it has none). No trailing line feed;
    // levels, examples and the regional transcriptions are left out.
    std::string asText() const;
    // Every sense's translation (else its definition), empty ones dropped, joined with "；".
    std::string joinedTranslations() const;

    bool operator==(const CambridgeEntry&) const = default;
};

} // namespace quillora
