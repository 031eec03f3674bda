/*
 * Reads single lines of two word lists and turns their transcriptions into display text. Both line
 * parsers cut their input into views of the caller's line and copy only what they return. The
 * CC-CEDICT parser leaves the reading numbered, and the pinyin formatter adds the tone marks as a
 * separate step, one syllable at a time. The CMU parser converts its phonemes at once, through the
 * same template as the two public ARPABET conversions. Nothing is kept between calls; the only
 * shared data are two constant tables.
 */
#include "core/Dictionaries/OfflineDictionaryParsers.hpp"

#include "core/Base/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quillora {
namespace {

// The word lists pad their fields with spaces and tabs only.
std::string_view trimSpacesAndTabs(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// With string_view as Piece the results point into the text behind s and must not outlive it.
// Separators side by side or at the ends give no piece: "/a//b/" split at '/' yields "a" and "b".
template <class Piece> std::vector<Piece> splitDroppingEmpty(std::string_view s, char separator) {
    std::vector<Piece> pieces;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto end = s.find(separator, start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) pieces.emplace_back(s.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Marked forms of a, e, i, o, u, ü for tones 1 to 4.
struct ToneRow {
    char32_t vowel;
    std::array<char32_t, 4> marked;
};
constexpr std::array<ToneRow, 6> toneMarks{{
    {U'a', {U'\u0101', U'\u00E1', U'\u01CE', U'\u00E0'}},
    {U'e', {U'\u0113', U'\u00E9', U'\u011B', U'\u00E8'}},
    {U'i', {U'\u012B', U'\u00ED', U'\u01D0', U'\u00EC'}},
    {U'o', {U'\u014D', U'\u00F3', U'\u01D2', U'\u00F2'}},
    {U'u', {U'\u016B', U'\u00FA', U'\u01D4', U'\u00F9'}},
    {U'\u00FC', {U'\u01D6', U'\u01D8', U'\u01DA', U'\u01DC'}},
}};

// Maps one code point to one code point, so a position found in the lowered copy is valid in the
// original too.
char32_t lowerVowel(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
    if (c == U'\u00DC') return U'\u00FC';
    return c;
}

// The search resumes after the inserted text, so a replacement is never scanned again. `from` must
// not be empty, or the loop would not end.
std::u32string replaceAll(std::u32string s, std::u32string_view from, std::u32string_view to) {
    for (std::size_t pos = s.find(from); pos != std::u32string::npos;
         pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// Works on code points rather than UTF-8 bytes, so one index is one character and a vowel can be
// swapped in place. "lu:4" becomes "lü4", loses its digit, and has its ü replaced by the fourth
// form in its row: "lǜ".
std::string syllable(std::string_view piece) {
    std::u32string s = replaceAll(unicode::codepoints(piece), U"u:", U"\u00FC");
    for (auto& c : s)
        if (c == U'v') c = U'\u00FC';
    // Checked after both spellings of ü are replaced, so a piece without a tone digit still gets
    // its ü.
    if (s.empty() || s.back() < U'1' || s.back() > U'5') return unicode::fromCodepoints(s);
    const int tone = static_cast<int>(s.back() - U'0');
    s.pop_back();
    if (tone == 5) return unicode::fromCodepoints(s);

    std::u32string lower = s;
    for (auto& c : lower)
        c = lowerVowel(c);
    // The order of these searches decides which vowel carries the mark: a, else e, else the o of
    // "ou", else the last vowel. So "hao3" marks a, "dou1" marks o, "gui4" marks i and "liu2"
    // marks u.
    std::size_t at = lower.find(U'a');
    if (at == std::u32string::npos) at = lower.find(U'e');
    if (at == std::u32string::npos) at = lower.find(U"ou");
    if (at == std::u32string::npos) at = lower.find_last_of(U"iou\u00FC");
    // The digit was already removed, so it is put back: "m2" comes out as "m2".
    if (at == std::u32string::npos)
        return unicode::fromCodepoints(s) + static_cast<char>('0' + tone);

    // The searches above stop only at vowels that have a row here, and the tone is 1 to 4 by now,
    // so the index stays within 0 to 3.
    for (const auto& row : toneMarks)
        if (row.vowel == lower[at]) s[at] = row.marked[static_cast<std::size_t>(tone - 1)];
    return unicode::fromCodepoints(s);
}

// The 39 ARPABET bases, sorted for binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 39> arpabet{{
    {"AA", "\u0251"},  {"AE", "\u00E6"},
    {"AH", "\u028C"},  {"AO", "\u0254"},
    {"AW", "a\u028A"}, {"AY", "a\u026A"},
    {"B", "b"},        {"CH", "t\u0283"},
    {"D", "d"},        {"DH", "\u00F0"},
    {"EH", "\u025B"},  {"ER", "\u025D"},
    {"EY", "e\u026A"}, {"F", "f"},
    {"G", "\u0261"},   {"HH", "h"},
    {"IH", "\u026A"},  {"IY", "i"},
    {"JH", "d\u0292"}, {"K", "k"},
    {"L", "l"},        {"M", "m"},
    {"N", "n"},        {"NG", "\u014B"},
    {"OW", "o\u028A"}, {"OY", "\u0254\u026A"},
    {"P", "p"},        {"R", "\u0279"},
    {"S", "s"},        {"SH", "\u0283"},
    {"T", "t"},        {"TH", "\u03B8"},
    {"UH", "\u028A"},  {"UW", "u"},
    {"V", "v"},        {"W", "w"},
    {"Y", "j"},        {"Z", "z"},
    {"ZH", "\u0292"},
}};
// ipaOf searches by halving, which needs sorted rows; a row added out of order stops the build
// instead of making lookups miss.
static_assert(std::is_sorted(arpabet.begin(), arpabet.end()));

// Matching is exact, so lower-case or undigested names such as "AH0" find nothing; the caller
// strips the stress digit first. The returned view points at a literal and stays valid.
std::optional<std::string_view> ipaOf(std::string_view base) {
    auto it =
        std::lower_bound(arpabet.begin(), arpabet.end(), base,
                         [](const auto& row, std::string_view key) { return row.first < key; });
    if (it == arpabet.end() || it->first != base) return std::nullopt;
    return it->second;
}

template <class Text> std::string convertPhonemes(const std::vector<Text>& phonemes) {
    std::string out;
    for (const auto& p : phonemes) {
        std::string_view phoneme(p);
        std::optional<char> stress;
        std::string_view base = phoneme;
        // Any final digit is cut off, but only 0, 1 and 2 affect the output; a base with another
        // digit, or with none, gets its plain symbol.
        if (!phoneme.empty() && phoneme.back() >= '0' && phoneme.back() <= '9') {
            stress = phoneme.back();
            base.remove_suffix(1);
        }
        const auto ipa = ipaOf(base);
        // An unknown phoneme adds nothing, so it never leaves a stray stress mark either.
        if (!ipa) continue;
        if (stress == '1') {
            out += "\u02C8";
            out += *ipa;
        } else if (stress == '2') {
            out += "\u02CC";
            out += *ipa;
        } else if (stress == '0' && base == "AH") {
            // AH and ER are the two vowels whose symbol depends on being unstressed: "AH0" gives
            // "ə", while "AH1" gives "ˈʌ" and a bare "AH" gives "ʌ".
            out += "\u0259";
        } else if (stress == '0' && base == "ER") {
            out += "\u025A";
        } else {
            out += *ipa;
        }
    }
    return out;
}

} // namespace

std::optional<CEDICTEntry> CEDICTParser::parse(std::string_view line) {
    if (line.empty() || line.front() == '#') return std::nullopt;
    // Each search starts where the previous one ended, which enforces the order of the fields.
    // Brackets inside a sense do no harm, since the first pair on the line is the one taken.
    const auto open = line.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = line.find(']', open);
    if (close == std::string_view::npos) return std::nullopt;
    const auto slash = line.find('/', close);
    if (slash == std::string_view::npos) return std::nullopt;

    const std::string_view head = trimSpacesAndTabs(line.substr(0, open));
    const auto space = head.find(' ');
    if (space == std::string_view::npos) return std::nullopt;

    CEDICTEntry entry;
    entry.traditional = std::string(head.substr(0, space));
    entry.simplified = std::string(head.substr(space + 1));
    entry.pinyin = std::string(line.substr(open + 1, close - open - 1));
    for (std::string_view sense :
         splitDroppingEmpty<std::string_view>(line.substr(slash + 1), '/')) {
        // A sense of blanks only survives the split and becomes empty here, hence the second
        // emptiness check.
        sense = trimSpacesAndTabs(sense);
        if (!sense.empty()) entry.definitions.emplace_back(sense);
    }
    if (entry.definitions.empty()) return std::nullopt;
    return entry;
}

std::string PinyinFormatter::display(std::string_view pinyin) {
    std::string out;
    for (std::string_view piece : splitDroppingEmpty<std::string_view>(pinyin, ' ')) {
        // The separator is written only between pieces, so runs of spaces in the source shrink to
        // one.
        if (!out.empty()) out += ' ';
        out += syllable(piece);
    }
    return out;
}

std::optional<CMUPronunciation> CMUDictParser::parse(std::string_view line) {
    if (line.empty() || line.starts_with(";;;")) return std::nullopt;
    // The comment is cut before splitting, so that its words are not taken for phonemes. Without a
    // '#', find gives npos and substr keeps the whole line.
    const std::string_view content = line.substr(0, line.find('#'));
    const auto pieces = splitDroppingEmpty<std::string_view>(content, ' ');
    if (pieces.size() < 2) return std::nullopt;
    if (pieces.front().find('(') != std::string_view::npos) return std::nullopt;
    std::string ipa =
        convertPhonemes(std::vector<std::string_view>(pieces.begin() + 1, pieces.end()));
    // Empty when none of the phonemes is in the table; a single known one is enough for a result.
    if (ipa.empty()) return std::nullopt;
    return CMUPronunciation{unicode::lowercased(pieces.front()), std::move(ipa)};
}

std::string ARPABETToIPA::convert(const std::vector<std::string>& phonemes) {
    return convertPhonemes(phonemes);
}

std::string ARPABETToIPA::convert(const std::vector<std::string_view>& phonemes) {
    return convertPhonemes(phonemes);
}

} // namespace quillora
