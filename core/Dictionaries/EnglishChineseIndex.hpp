#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillora {

// English words to the CC-CEDICT headwords whose senses they are: the English→Chinese side of
// a dictionary that is written Chinese→English. Each sense ("to eat; to consume") is split at
// its semicolons and indexed under its plain form ("eat", "consume"): lower case, without
// notes in brackets and without a leading "to", "a", "an" or "the"; only forms of up to three
// words are kept. Proper names (capitalised pinyin) and senses that carry no meaning of their
// own ("CL:…", "surname …", "variant of …", "see …", "classifier for …") are left out.
//
// Answers are ranked so that the word a reader expects comes first, without frequency data:
// plain senses before those whose notes mark them as slang, a joke, a pun, coarse or a
// transliteration (朋友 before 盆友 "(Internet slang) friend"); then headwords whose first
// sense is the match; then words of several characters each of which is itself a first-sense
// match, with no note on the word's own match (美丽 before 美 and 丽 for "beautiful": modern
// Chinese says it with the compound, the single characters are mostly bound forms), the
// compound of the most used characters first; then those without a rare character (one found
// in fewer than four headwords), then by how many other headwords contain the headword (a
// single character counts a quarter, since characters are building blocks of many words),
// then by the match opening its sense ("to learn; to study" is less about studying than "to
// study"), then by fewer senses, then by order in the source.
//
// Immutable after build(); safe to read from any number of threads.
class EnglishChineseIndex final {
public:
    struct Equivalent {
        std::string simplified;
        // Numbered, as in the source ("ping2 guo3").
        std::string pinyin;
        // The meaningful senses around the one the word was found by, read as English once
        // bracketed cross-references are cut ("(Internet slang) friend (pun on 朋友[peng2
        // you3])" shows as "(Internet slang) friend"), in source order, at most `keptSenses`:
        // the first senses when the match is among those that fit on the line, else from the
        // one before the match (unless the two do not fit together), so that the line always
        // holds the word (故 for "friend" reads "old; friend; therefore", not its first senses
        // "happening; instance; reason", which say nothing of friends); never empty.
        std::vector<std::string> senses;

        bool operator==(const Equivalent&) const = default;
    };

    static constexpr std::size_t keptSenses = 3;
    static constexpr std::size_t defaultLimit = 5;

    // Indexes every usable line of a CC-CEDICT text; lines that do not parse are skipped.
    static EnglishChineseIndex build(std::string_view cedictText);

    // The best `limit` headwords for an English word (any case, surrounding white space
    // ignored), each headword once. A plural with no entry of its own ("apples", "berries",
    // "boxes") is looked up as its singular.
    std::vector<Equivalent> lookUp(std::string_view word, std::size_t limit = defaultLimit) const;

    std::size_t entryCount() const { return entries_.size(); }

    // The plain form a sense or a query is indexed under, or absent when it is not an English
    // word or a form of at most three words. Pure.
    static std::optional<std::string> key(std::string_view sense);

    // One line per equivalent: "苹果 píng guǒ：apple" (senses joined with "; ", as many as fit
    // in `lineSenseLength` characters, at least one). Absent for none.
    static constexpr std::size_t lineSenseLength = 48;
    static std::optional<std::string> render(const std::vector<Equivalent>& equivalents);

private:
    struct Entry {
        std::string simplified;
        std::string pinyin;
        // Every meaningful sense as shown, joined with line breaks; a hit picks those around
        // its own.
        std::string senses;
        std::uint32_t meaningfulSenses = 0;
        // The fewest headwords any of its characters appears in.
        std::uint32_t rarestCharacter = 0;
        bool singleCharacter = false;
    };
    struct Hit {
        std::uint32_t entry = 0;
        // The entry's shown sense the match is in.
        std::uint32_t shown = 0;
        // Whether the match is in the entry's first meaningful sense, and whether it opens the
        // sense it is in.
        bool firstSense = false;
        bool opensSense = false;
        // Whether the matched part carries a note in brackets ("(coll.) dog").
        bool noted = false;
        // Whether a note on the part, or one opening its sense, marks it as slang, a joke, a
        // pun, coarse or a transliteration.
        bool marked = false;
    };

    std::vector<Hit> hitsFor(const std::string& key) const;
    // The senses an equivalent shows for a hit.
    std::vector<std::string> sensesAround(const Entry& entry, const Hit& hit) const;
    // How many other headwords contain this one.
    std::size_t containingHeadwords(const std::string& simplified) const;

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::vector<Hit>> index_;
    // Every simplified headword, one a line, for the containment count.
    std::string headwords_;
};

} // namespace quillora
