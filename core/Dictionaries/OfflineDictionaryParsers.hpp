#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// Readers of single lines of the two bundled word lists (CC-CEDICT and the CMU Pronouncing
// Dictionary) and the display forms of their transcriptions. All pure; a line that does not
// fit its format gives no result, nothing here throws.

// One CC-CEDICT line.
struct CEDICTEntry {
    std::string traditional;
    std::string simplified;
    // The reading as written between the brackets: numbered syllables separated by spaces.
    std::string pinyin;
    // The English senses in source order, each trimmed and non-empty.
    std::vector<std::string> definitions;

    bool operator==(const CEDICTEntry&) const = default;
};

namespace CEDICTParser {
// "TRAD SIMP [pin1 yin1] /sense/sense/"; no entry for comments ("#..."), for a line without
// both headwords, the brackets and a slash after them, or for one without a non-empty sense.
std::optional<CEDICTEntry> parse(std::string_view line);
} // namespace CEDICTParser

namespace PinyinFormatter {
// Numbered pinyin ("ni3 hao3", "lu:4", "nv3") with tone marks ("nǐ hǎo", "lǜ", "nǚ").
// Pieces without a tone digit 1-5, or without a vowel to mark ("m2", "11"), keep their text
// (apart from u: and v becoming ü); tone 5 only drops its digit.
std::string display(std::string_view pinyin);
} // namespace PinyinFormatter

// One usable line of the CMU Pronouncing Dictionary.
struct CMUPronunciation {
    // Lower case.
    std::string word;
    std::string ipa;

    bool operator==(const CMUPronunciation&) const = default;
};

namespace CMUDictParser {
// "word PH1 ON0 EMES" with an optional trailing "# comment". No result for comments (";;;"),
// for fewer than two pieces, for numbered alternates ("word(2)"), or when nothing converts.
std::optional<CMUPronunciation> parse(std::string_view line);
} // namespace CMUDictParser

namespace ARPABETToIPA {
// The IPA text of ARPABET phonemes (HH AH0 L OW1 gives "həlˈoʊ"): stress marks stand directly
// before their vowel, unstressed AH and ER are ə and ɚ. A phoneme outside the
// 39 of ARPABET contributes nothing, not even its stress mark.
std::string convert(const std::vector<std::string>& phonemes);
std::string convert(const std::vector<std::string_view>& phonemes);
} // namespace ARPABETToIPA

} // namespace quillora
