/*
 * Decides whether a text looks like a single English-style word: it strips whitespace and outer
 * punctuation, then checks length and characters.
 */
#include "core/Engines/DictionaryHeuristic.hpp"

#include "core/Base/UnicodeText.hpp"

#include <string>

namespace quillora {

namespace {

// The hyphen is absent, so a leading one survives the stripping and fails the first-character test
// below.
constexpr std::u32string_view surroundingPunctuation = U".,!?;:\"'\u2019\u201C\u201D()[]{}<>";
constexpr std::size_t minCharacters = 2;
constexpr std::size_t maxCharacters = 32;

bool isASCIILetter(std::u32string_view character) {
    if (character.size() != 1) return false;
    char32_t c = character[0];
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

} // namespace

bool DictionaryHeuristic::isCandidate(std::string_view text) {
    std::u32string scalars = unicode::codepoints(unicode::trimmed(text));
    std::size_t begin = scalars.find_first_not_of(surroundingPunctuation);
    if (begin == std::u32string::npos) return false;
    std::size_t end = scalars.find_last_not_of(surroundingPunctuation);
    // The end index is inclusive, hence the + 1: "(cat)" gives begin 1, end 3 and a length of 3.
    std::string word =
        unicode::fromCodepoints(std::u32string_view(scalars).substr(begin, end + 1 - begin));

    // Counted and tested as user-perceived characters, so "e" with a combining accent is one
    // character and not an ASCII letter.
    auto characters = unicode::graphemes(word);
    if (characters.size() < minCharacters || characters.size() > maxCharacters) return false;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        std::u32string character = unicode::codepoints(characters[i]);
        if (isASCIILetter(character)) continue;
        // Joiners are accepted only after the first character, so "don't" and "well-known" pass. A
        // space or digit fails at any position, which rules out phrases.
        if (i == 0) return false;
        if (character != U"-" && character != U"'" && character != U"\u2019") return false;
    }
    return true;
}

} // namespace quillora
