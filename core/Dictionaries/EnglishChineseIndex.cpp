#include "core/Dictionaries/EnglishChineseIndex.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Dictionaries/OfflineDictionaryParsers.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <unordered_set>

namespace quillora {

namespace {

constexpr std::uint32_t rareBelow = 4;
constexpr std::size_t maxKeyWords = 3;

// Senses that only point elsewhere or classify: no equivalent of an English word.
constexpr std::array<std::string_view, 24> noisePrefixes = {
    "cl:",
    "surname ",
    "variant of",
    "old variant of",
    "archaic variant",
    "japanese variant",
    "korean variant",
    "unofficial variant",
    "erhua variant",
    "see ",
    "see also",
    "used in ",
    "abbr. for",
    "abbr. to",
    "classifier for",
    "also written",
    "also pr.",
    "taiwan pr.",
    "pr. ",
    "same as",
    "(old) variant",
    "(archaic) variant",
    "(dialect) variant",
    "(onom.)",
};

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool isNoise(std::string_view sense) {
    const std::string lower = asciiLower(sense);
    std::string_view unqualified = lower;
    // "(old) variant of …", "(bound form) …": the qualifier says nothing about being noise.
    if (startsWith(unqualified, "(")) {
        const std::size_t close = unqualified.find(')');
        if (close != std::string_view::npos) {
            unqualified.remove_prefix(close + 1);
            while (!unqualified.empty() && unqualified.front() == ' ')
                unqualified.remove_prefix(1);
        }
    }
    return std::any_of(noisePrefixes.begin(), noisePrefixes.end(), [&](std::string_view p) {
        return startsWith(lower, p) || startsWith(unqualified, p);
    });
}

// A capitalised syllable marks a proper name ("Ping2 guo3" would be a person or a place).
bool isProperName(std::string_view pinyin) {
    bool wordStart = true;
    for (const char c : pinyin) {
        if (wordStart && c >= 'A' && c <= 'Z') return true;
        wordStart = c == ' ';
    }
    return false;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + separator.size();
    }
}

// No Chinese and no cross-reference ("会水|會水[hui4 shui3]"): what reads well after the
// headword on a card.
bool isPlainEnglish(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '[' && c != '|';
    });
}

// The notes in brackets of a sense, outermost groups only, without their brackets.
std::vector<std::string_view> notesOf(std::string_view sense) {
    std::vector<std::string_view> notes;
    int depth = 0;
    std::size_t open = 0;
    for (std::size_t i = 0; i < sense.size(); ++i) {
        if (sense[i] == '(') {
            if (depth++ == 0) open = i;
        } else if (sense[i] == ')' && depth > 0 && --depth == 0) {
            notes.push_back(sense.substr(open + 1, i - open - 1));
        }
    }
    return notes;
}

// A note that says the word is slang, a joke, a pun, coarse or a mere transliteration: a
// reader looking up an English word wants the plain word first. "(loanword)" is no such
// mark: 咖啡, 沙发 and 巧克力 are the everyday words for coffee, sofa and chocolate.
bool marksRegister(std::string_view note) {
    const std::string lower = asciiLower(note);
    for (std::string_view mark :
         {"slang", "jocular", "humorous", "pun on", "transliteration", "vulgar", "derog"})
        if (lower.find(mark) != std::string::npos) return true;
    return false;
}

bool hasRegisterMark(std::string_view text) {
    const std::vector<std::string_view> notes = notesOf(text);
    return std::any_of(notes.begin(), notes.end(), marksRegister);
}

// The notes that open a sense ("(Internet slang) (jocular) …"), which speak for every part of
// it, not just the first.
std::string_view openingNotes(std::string_view sense) {
    std::size_t end = 0;
    while (end < sense.size() && sense[end] == '(') {
        int depth = 0;
        std::size_t i = end;
        for (; i < sense.size(); ++i) {
            if (sense[i] == '(') ++depth;
            if (sense[i] == ')' && --depth == 0) break;
        }
        if (i == sense.size()) break;
        end = i + 1;
        while (end < sense.size() && sense[end] == ' ')
            ++end;
    }
    return sense.substr(0, end);
}

// A sense as the card shows it: bracketed cross-references ("(pun on 朋友[peng2 you3])",
// "(CL:條|条[tiao2])") are cut, the English notes kept, so "(Internet slang) friend (pun on
// 朋友[peng2 you3])" reads "(Internet slang) friend". Absent when what is left still holds
// Chinese or is empty.
std::optional<std::string> shownSense(std::string_view sense) {
    std::string kept;
    int depth = 0;
    std::size_t open = 0;
    for (std::size_t i = 0; i < sense.size(); ++i) {
        const char c = sense[i];
        if (c == '(') {
            if (depth++ == 0) open = i;
            continue;
        }
        if (depth == 0) {
            kept += c;
        } else if (c == ')' && --depth == 0) {
            const std::string_view group = sense.substr(open, i - open + 1);
            if (isPlainEnglish(group)) kept += group;
        }
    }
    // An unclosed bracket is kept as written.
    if (depth > 0) kept += sense.substr(open);
    std::string collapsed;
    for (const char c : kept) {
        if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
        // "a word (cut), more" reads "a word, more".
        if ((c == ',' || c == ';') && !collapsed.empty() && collapsed.back() == ' ')
            collapsed.pop_back();
        collapsed += c;
    }
    while (!collapsed.empty() && collapsed.back() == ' ')
        collapsed.pop_back();
    if (collapsed.empty() || !isPlainEnglish(collapsed)) return std::nullopt;
    return collapsed;
}

} // namespace

std::optional<std::string> EnglishChineseIndex::key(std::string_view sense) {
    std::string plain;
    int depth = 0;
    for (const char c : sense) {
        if (c == '(')
            ++depth;
        else if (c == ')')
            depth = std::max(0, depth - 1);
        else if (depth == 0)
            plain += c;
    }
    plain = asciiLower(plain);
    // Collapse white space.
    std::string words;
    std::size_t count = 0;
    for (std::string_view word : split(plain, " ")) {
        if (word.empty()) continue;
        if (!words.empty()) words += ' ';
        words += word;
        ++count;
    }
    for (std::string_view article : {"to ", "a ", "an ", "the "}) {
        if (startsWith(words, article) && words.size() > article.size()) {
            words.erase(0, article.size());
            --count;
            break;
        }
    }
    while (!words.empty() && std::string_view(".,;:!?").find(words.back()) != std::string::npos)
        words.pop_back();
    while (!words.empty() && words.back() == ' ')
        words.pop_back();
    if (words.empty() || count > maxKeyWords) return std::nullopt;
    const bool plainEnglish = std::all_of(words.begin(), words.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
               c == '\'';
    });
    if (!plainEnglish) return std::nullopt;
    return words;
}

EnglishChineseIndex EnglishChineseIndex::build(std::string_view cedictText) {
    EnglishChineseIndex index;
    std::unordered_map<char32_t, std::uint32_t> characterUse;
    std::vector<std::u32string> characters;
    for (std::string_view line : split(cedictText, "\n")) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::optional<CEDICTEntry> parsed = CEDICTParser::parse(line);
        if (!parsed || isProperName(parsed->pinyin)) continue;
        std::vector<std::string> meaningful;
        for (std::string& sense : parsed->definitions)
            if (!isNoise(sense)) meaningful.push_back(std::move(sense));
        if (meaningful.empty()) continue;

        const auto entryNumber = static_cast<std::uint32_t>(index.entries_.size());
        std::unordered_set<std::string> keys;
        // The items as the card shows them, in source order; each hit points at its own.
        std::vector<std::string> shownItems;
        std::vector<std::pair<std::string, Hit>> hits;
        for (std::size_t position = 0; position < meaningful.size(); ++position) {
            const std::string& sense = meaningful[position];
            const bool senseMarked = hasRegisterMark(openingNotes(sense));
            // An item that still holds Chinese once its cross-references are cut shows the
            // parts a word can be found by, so that a hit always has its own item to show.
            std::optional<std::string> shown = shownSense(sense);
            std::string keyedParts;
            const auto itemNumber = static_cast<std::uint32_t>(shownItems.size());
            bool opens = true;
            for (std::string_view part : split(sense, "; ")) {
                std::optional<std::string> k = key(part);
                const bool opensSense = opens;
                opens = false;
                if (!k) continue;
                if (!shown)
                    keyedParts += (keyedParts.empty() ? "" : "; ") + shownSense(part).value_or(*k);
                // A headword is listed once per key, under its first sense with it.
                if (!keys.insert(*k).second) continue;
                const bool noted = part.find('(') != std::string_view::npos;
                const bool marked = senseMarked || hasRegisterMark(part);
                hits.push_back(
                    {*k, {entryNumber, itemNumber, position == 0, opensSense, noted, marked}});
            }
            if (!shown && !keyedParts.empty()) shown = std::move(keyedParts);
            if (shown) shownItems.push_back(std::move(*shown));
        }
        if (hits.empty()) continue;
        for (auto& [k, hit] : hits)
            index.index_[k].push_back(hit);

        Entry entry;
        entry.meaningfulSenses = static_cast<std::uint32_t>(meaningful.size());
        entry.simplified = parsed->simplified;
        entry.pinyin = parsed->pinyin;
        for (const std::string& shown : shownItems)
            entry.senses += (entry.senses.empty() ? "" : "\n") + shown;
        std::u32string scalars = unicode::codepoints(parsed->simplified);
        entry.singleCharacter = scalars.size() == 1;
        std::sort(scalars.begin(), scalars.end());
        scalars.erase(std::unique(scalars.begin(), scalars.end()), scalars.end());
        for (const char32_t c : scalars)
            ++characterUse[c];
        characters.push_back(std::move(scalars));
        index.headwords_ += entry.simplified;
        index.headwords_ += '\n';
        index.entries_.push_back(std::move(entry));
    }
    for (std::size_t i = 0; i < index.entries_.size(); ++i) {
        std::uint32_t rarest = UINT32_MAX;
        for (const char32_t c : characters[i])
            rarest = std::min(rarest, characterUse[c]);
        index.entries_[i].rarestCharacter = rarest == UINT32_MAX ? 0 : rarest;
    }
    return index;
}

std::vector<EnglishChineseIndex::Hit> EnglishChineseIndex::hitsFor(const std::string& k) const {
    if (auto found = index_.find(k); found != index_.end()) return found->second;
    // A plural without an entry of its own: its singular.
    const auto endsWith = [&](std::string_view suffix) {
        return k.size() > suffix.size() + 1 &&
               k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    std::vector<std::string> singulars;
    if (endsWith("ies")) singulars.push_back(k.substr(0, k.size() - 3) + "y");
    if (endsWith("es")) singulars.push_back(k.substr(0, k.size() - 2));
    if (endsWith("s") && !endsWith("ss")) singulars.push_back(k.substr(0, k.size() - 1));
    for (const std::string& singular : singulars)
        if (auto found = index_.find(singular); found != index_.end()) return found->second;
    return {};
}

std::size_t EnglishChineseIndex::containingHeadwords(const std::string& simplified) const {
    std::size_t count = 0;
    for (std::size_t at = headwords_.find(simplified); at != std::string::npos;
         at = headwords_.find(simplified, at + simplified.size()))
        ++count;
    return count > 0 ? count - 1 : 0;
}

std::vector<std::string> EnglishChineseIndex::sensesAround(const Entry& entry,
                                                           const Hit& hit) const {
    const std::vector<std::string_view> all = split(entry.senses, "\n");
    const std::size_t match = std::min<std::size_t>(hit.shown, all.size() - 1);
    // Where the match is among the first senses that fit on the card's line, the line starts
    // with the first (the headword's main meaning); further on, with the sense before the
    // match, which sets it in context, when both fit, else with the match itself.
    const auto fits = [&](std::size_t from) {
        std::size_t length = 0;
        for (std::size_t i = from; i <= match; ++i)
            length += all[i].size() + (i > from ? 2 : 0);
        return from == match || length <= lineSenseLength;
    };
    std::size_t from = match;
    if (match < keptSenses && fits(0))
        from = 0;
    else if (match > 0 && fits(match - 1))
        from = match - 1;
    std::vector<std::string> shown;
    for (std::size_t i = from; i < all.size() && shown.size() < keptSenses; ++i)
        shown.emplace_back(all[i]);
    return shown;
}

std::vector<EnglishChineseIndex::Equivalent> EnglishChineseIndex::lookUp(std::string_view word,
                                                                         std::size_t limit) const {
    const std::optional<std::string> k = key(unicode::trimmed(word));
    if (!k || limit == 0) return {};
    struct Ranked {
        std::tuple<bool, bool, bool, bool, long long, bool, std::uint32_t, std::uint32_t> rank;
        const Entry* entry;
        const Hit* hit;
    };
    const std::vector<Hit> hits = hitsFor(*k);
    // The single characters that mean the query in their first sense, with how many other
    // headwords contain each.
    std::unordered_map<char32_t, long long> matchingCharacters;
    for (const Hit& hit : hits) {
        const Entry& entry = entries_[hit.entry];
        if (entry.singleCharacter && hit.firstSense && !hit.marked)
            matchingCharacters.emplace(unicode::codepoints(entry.simplified).front(),
                                       containingHeadwords(entry.simplified));
    }
    std::vector<Ranked> ranked;
    for (const Hit& hit : hits) {
        const Entry& entry = entries_[hit.entry];
        // A compound of characters that each mean the query is the everyday word for it, and
        // the more its characters are used, the more common the compound.
        long long compoundUse = -1;
        if (!entry.singleCharacter && hit.firstSense && !hit.noted) {
            std::u32string characters = unicode::codepoints(entry.simplified);
            std::sort(characters.begin(), characters.end());
            characters.erase(std::unique(characters.begin(), characters.end()), characters.end());
            compoundUse = 0;
            for (const char32_t c : characters) {
                const auto found = matchingCharacters.find(c);
                if (found == matchingCharacters.end()) {
                    compoundUse = -1;
                    break;
                }
                compoundUse += found->second;
            }
        }
        const bool compound = compoundUse >= 0;
        // Counted in quarters: a single character's containment counts a quarter.
        const auto containing = static_cast<long long>(containingHeadwords(entry.simplified));
        const long long weight = compound                ? compoundUse
                                 : entry.singleCharacter ? containing
                                                         : containing * 4;
        ranked.push_back(
            {{hit.marked, !hit.firstSense, !compound, entry.rarestCharacter < rareBelow, -weight,
              !hit.opensSense, entry.meaningfulSenses, hit.entry},
             &entry,
             &hit});
    }
    std::sort(ranked.begin(), ranked.end(),
              [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
    std::vector<Equivalent> out;
    std::unordered_set<std::string> seen;
    for (const Ranked& r : ranked) {
        if (!seen.insert(r.entry->simplified).second) continue;
        out.push_back({r.entry->simplified, r.entry->pinyin, sensesAround(*r.entry, *r.hit)});
        if (out.size() == limit) break;
    }
    return out;
}

std::optional<std::string> EnglishChineseIndex::render(const std::vector<Equivalent>& equivalents) {
    if (equivalents.empty()) return std::nullopt;
    std::string text;
    for (const Equivalent& e : equivalents) {
        if (!text.empty()) text += '\n';
        text += e.simplified + " " + PinyinFormatter::display(e.pinyin) + "：";
        std::size_t length = 0;
        for (std::size_t i = 0; i < e.senses.size(); ++i) {
            length += e.senses[i].size() + (i ? 2 : 0);
            if (i > 0 && length > lineSenseLength) break;
            text += (i ? "; " : "") + e.senses[i];
        }
    }
    return text;
}

} // namespace quillora
