#include "core/Engines/CambridgeParser.hpp"

#include "core/Base/UnicodeText.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <unordered_set>

namespace quillora {

namespace {

// One field pattern of the page, in the shape all of them share:
//   opening [^"]*" [^>]*> capture closing
// where the two middle parts are optional, and the capture is either a run of text without
// "<" (at least one character) or the shortest text up to `closing`. These shapes leave the
// scanner no choice to make, so it matches exactly what the equivalent regular expression
// would, without backtracking.
struct FieldPattern {
    std::string_view opening;
    bool attributeRest; // [^"]*"  : the rest of the class attribute
    bool tagRest;       // [^>]*>  : the rest of the opening tag
    bool textRun;       // ([^<]+) when true, (.*?) when false
    std::string_view closing;
};

constexpr FieldPattern headwordPattern{R"(class="hw dhw">)", false, false, true, "</span>"};
constexpr FieldPattern partOfSpeechPattern{R"(class="pos dpos")", false, true, true, "</span>"};
constexpr FieldPattern ipaPattern{R"(class="ipa)", true, true, true, "</span>"};
constexpr FieldPattern definitionPattern{R"(class="def ddef_d db")", false, true, false, "</div>"};
constexpr FieldPattern translationPattern{R"(class="trans dtrans)", true, true, false, "</span>"};
constexpr FieldPattern levelPattern{R"(class="epp-xref)", true, true, true, "<"};
constexpr FieldPattern examplePattern{R"(class="eg deg")", false, true, false, "</span>"};

constexpr std::string_view senseBlockMarker = R"(class="def-block ddef_block)";
constexpr std::string_view exampleMarker = R"(class="examp dexamp)";

constexpr std::size_t pronunciationWindow = 400;
constexpr std::size_t exampleWindow = 1500;
constexpr std::size_t maxPhonetics = 2;
constexpr std::size_t maxExamples = 3;

struct Match {
    std::string_view capture;
    std::size_t end; // just past the whole match
};

enum class Step { matched, retry, exhausted };

// Tries the pattern at an occurrence of its opening. `exhausted` means no later occurrence can
// match either (a required character never occurs again), which keeps a page full of
// unterminated openings linear instead of quadratic.
Step matchAt(std::string_view text, std::size_t start, const FieldPattern& p, Match& out) {
    std::size_t pos = start + p.opening.size();
    if (p.attributeRest) {
        pos = text.find('"', pos);
        if (pos == std::string_view::npos) return Step::exhausted;
        ++pos;
    }
    if (p.tagRest) {
        pos = text.find('>', pos);
        if (pos == std::string_view::npos) return Step::exhausted;
        ++pos;
    }
    std::size_t captureEnd;
    if (p.textRun) {
        captureEnd = text.find('<', pos);
        if (captureEnd == std::string_view::npos) return Step::exhausted;
        if (captureEnd == pos) return Step::retry;
        if (text.compare(captureEnd, p.closing.size(), p.closing) != 0) return Step::retry;
    } else {
        captureEnd = text.find(p.closing, pos);
        if (captureEnd == std::string_view::npos) return Step::exhausted;
    }
    out = {text.substr(pos, captureEnd - pos), captureEnd + p.closing.size()};
    return Step::matched;
}

// The capture of the first match at or after `from`.
std::optional<Match> nextMatch(std::string_view text, const FieldPattern& p, std::size_t from = 0) {
    for (std::size_t start = text.find(p.opening, from); start != std::string_view::npos;
         start = text.find(p.opening, start + 1)) {
        Match match;
        switch (matchAt(text, start, p, match)) {
        case Step::matched:
            return match;
        case Step::exhausted:
            return std::nullopt;
        case Step::retry:
            break;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> firstMatch(std::string_view text, const FieldPattern& p) {
    auto match = nextMatch(text, p);
    if (!match) return std::nullopt;
    return match->capture;
}

// The captures of all non-overlapping matches, in order, uncleaned.
std::vector<std::string_view> allMatches(std::string_view text, const FieldPattern& p) {
    std::vector<std::string_view> captures;
    for (auto match = nextMatch(text, p); match; match = nextMatch(text, p, match->end))
        captures.push_back(match->capture);
    return captures;
}

std::vector<std::string> uniqueOrdered(const std::vector<std::string_view>& values) {
    std::vector<std::string> unique;
    std::unordered_set<std::string_view> seen;
    for (auto value : values)
        if (seen.insert(value).second) unique.emplace_back(value);
    return unique;
}

// The pieces after the first when the text is split at every occurrence of `marker`; empty
// when the marker does not occur.
std::vector<std::string_view> segments(std::string_view text, std::string_view marker) {
    std::vector<std::string_view> pieces;
    std::size_t at = text.find(marker);
    while (at != std::string_view::npos) {
        std::size_t begin = at + marker.size();
        at = text.find(marker, begin);
        pieces.push_back(
            text.substr(begin, at == std::string_view::npos ? std::string_view::npos : at - begin));
    }
    return pieces;
}

// The first `count` user-perceived characters. Splits a bounded window rather than the whole
// piece, and trusts a boundary only when several characters follow it inside the window (the
// window's end may cut a character, or a multi-byte sequence, apart).
std::string_view characterPrefix(std::string_view text, std::size_t count) {
    std::string_view window = text.substr(0, count * 8);
    if (window.size() < text.size()) {
        auto characters = unicode::graphemes(window);
        if (characters.size() > count + 4) {
            std::size_t bytes = 0;
            for (std::size_t i = 0; i < count; ++i)
                bytes += characters[i].size();
            return text.substr(0, bytes);
        }
    }
    return text.substr(0, unicode::graphemePrefix(text, count).size());
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t last = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, last)) {
        out.append(text, last, at - last);
        out.append(to);
        last = at + from.size();
    }
    if (last == 0) return;
    out.append(text, last);
    text = std::move(out);
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "&#65;" and "&#x4e2d;" (lower-case x only) become their character; a number that does not
// parse in its radix, a surrogate or a value beyond U+10FFFF stays as written.
std::string decodeNumericEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t amp = text.find("&#", i);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(i, amp - i));
        std::size_t pos = amp + 2;
        bool hex = pos < text.size() && text[pos] == 'x' && pos + 1 < text.size() &&
                   isHexDigit(text[pos + 1]);
        if (hex) ++pos;
        std::size_t digitsEnd = pos;
        while (digitsEnd < text.size() && isHexDigit(text[digitsEnd]))
            ++digitsEnd;
        if (digitsEnd == pos || digitsEnd >= text.size() || text[digitsEnd] != ';') {
            out += '&';
            i = amp + 1;
            continue;
        }
        std::uint32_t value = 0;
        auto [end, error] =
            std::from_chars(text.data() + pos, text.data() + digitsEnd, value, hex ? 16 : 10);
        bool valid = error == std::errc() && end == text.data() + digitsEnd &&
                     !(value >= 0xD800 && value <= 0xDFFF) && value <= 0x10FFFF;
        if (valid)
            out += unicode::fromCodepoints(std::u32string(1, static_cast<char32_t>(value)));
        else
            out.append(text.substr(amp, digitsEnd + 1 - amp));
        i = digitsEnd + 1;
    }
    if (i < text.size()) out.append(text.substr(i));
    return out;
}

std::string removeTags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = text.find('<', i);
        if (open == std::string_view::npos) break;
        std::size_t close = text.find('>', open + 1);
        if (close == std::string_view::npos) break; // no tag can end any more: keep the rest
        out.append(text.substr(i, open - i));
        if (close == open + 1) { // "<>" is not a tag
            out += '<';
            i = open + 1;
        } else {
            i = close + 1;
        }
    }
    if (i < text.size()) out.append(text.substr(i));
    return out;
}

std::string collapseWhitespace(std::string_view text) {
    std::u32string out;
    bool inRun = false;
    for (char32_t c : unicode::codepoints(text)) {
        if (unicode::isWhitespaceOrNewline(c)) {
            if (!inRun) out += U' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return unicode::fromCodepoints(out);
}

std::string trimColonsAndSpaces(std::string_view text) {
    std::size_t begin = text.find_first_not_of(": ");
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(": ");
    return std::string(text.substr(begin, end + 1 - begin));
}

std::string cleanedOrEmpty(std::optional<std::string_view> capture) {
    return capture ? CambridgeParser::clean(*capture) : std::string();
}

} // namespace

std::string CambridgeParser::decodeEntities(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> named{{
        {"&#39;", "'"},
        {"&apos;", "'"},
        {"&quot;", "\""},
        {"&nbsp;", " "},
        {"&ndash;", "\u2013"},
        {"&mdash;", "\u2014"},
        {"&hellip;", "\u2026"},
        {"&lsquo;", "\u2018"},
        {"&rsquo;", "\u2019"},
        {"&ldquo;", "\u201C"},
        {"&rdquo;", "\u201D"},
        {"&lt;", "<"},
        {"&gt;", ">"},
    }};
    std::string decoded(text);
    for (auto [entity, character] : named)
        replaceAll(decoded, entity, character);
    decoded = decodeNumericEntities(decoded);
    replaceAll(decoded, "&amp;", "&");
    return decoded;
}

std::string CambridgeParser::clean(std::string_view fragment) {
    std::string text = collapseWhitespace(decodeEntities(removeTags(fragment)));
    return trimColonsAndSpaces(unicode::trimmed(text));
}

std::vector<std::string> CambridgeParser::regionalPhonetics(std::string_view html,
                                                            std::string_view marker) {
    std::string split = "class=\"" + std::string(marker);
    std::vector<std::string_view> found;
    for (auto piece : segments(html, split))
        if (auto ipa = firstMatch(characterPrefix(piece, pronunciationWindow), ipaPattern))
            found.push_back(*ipa);
    return uniqueOrdered(found);
}

std::vector<CambridgeSense> CambridgeParser::parseSenses(std::string_view html) {
    std::vector<CambridgeSense> senses;
    for (auto block : segments(html, senseBlockMarker)) {
        std::string_view head = block.substr(0, block.find(exampleMarker));
        std::string definition = cleanedOrEmpty(firstMatch(head, definitionPattern));
        if (definition.empty()) continue;
        CambridgeSense sense{std::move(definition),
                             cleanedOrEmpty(firstMatch(head, translationPattern)),
                             cleanedOrEmpty(firstMatch(head, levelPattern)),
                             {}};
        for (auto piece : segments(block, exampleMarker)) {
            if (sense.examples.size() == maxExamples) break;
            std::string_view window = characterPrefix(piece, exampleWindow);
            std::string text = cleanedOrEmpty(firstMatch(window, examplePattern));
            if (text.empty()) continue;
            sense.examples.push_back(
                {std::move(text), cleanedOrEmpty(firstMatch(window, translationPattern))});
        }
        senses.push_back(std::move(sense));
    }
    if (!senses.empty()) return senses;

    // Pages without sense blocks: pair the page's definitions and translations by position.
    auto definitions = allMatches(html, definitionPattern);
    auto translations = allMatches(html, translationPattern);
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        std::string definition = clean(definitions[i]);
        if (definition.empty()) continue;
        senses.push_back({std::move(definition),
                          i < translations.size() ? clean(translations[i]) : std::string(),
                          std::string(),
                          {}});
    }
    return senses;
}

std::optional<CambridgeEntry> CambridgeParser::parse(std::string_view html) {
    auto headword = firstMatch(html, headwordPattern);
    if (!headword || headword->empty()) return std::nullopt;
    std::string partOfSpeech(firstMatch(html, partOfSpeechPattern).value_or(std::string_view()));
    auto phonetics = uniqueOrdered(allMatches(html, ipaPattern));
    if (phonetics.size() > maxPhonetics) phonetics.resize(maxPhonetics);
    auto senses = parseSenses(html);
    if (senses.empty() && phonetics.empty()) return std::nullopt;
    return CambridgeEntry(std::string(*headword), std::move(partOfSpeech), std::move(phonetics),
                          std::move(senses), regionalPhonetics(html, "uk dpron-i"),
                          regionalPhonetics(html, "us dpron-i"));
}

} // namespace quillora
