/*
 * Turns the text a dictionary port returns for a term into a raw definition, a short version for a
 * small panel, or the word a brief entry points to. Look-ups go through definition(), which folds
 * a null port, absent text and empty text into one "nothing"; the static formatted() and
 * referenceIn() then work on that text alone. The order inside formatted() matters: line breaks
 * are inserted freely first, and the later split drops empty lines before the limits apply.
 * Chinese equivalents take a separate path through a second source, which may also be null.
 */
#include "core/Dictionaries/SystemDictionary.hpp"

#include "core/Base/UnicodeText.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <vector>

namespace quillora {

namespace {

// The search resumes after the inserted text, so a replacement that contains `from` still ends:
// "▸" to "\n▸" would otherwise keep finding its own marker. `from` must not be empty.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// Numbered senses written inline (" 2 the act of …") start their own line; a failed pattern
// leaves the text as it is.
std::string breakBeforeSenseNumbers(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // The look-ahead demands text after the number without consuming it: "run 2 the act" becomes
    // "run\n2 the act", while a three-digit number stays in its line.
    const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(" (\\d{1,2}) (?=\\S)");
    // The matcher reads the input in place: it must outlive the matcher.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    icu::RegexMatcher matcher(pattern, input, 0, status);
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString replaced =
        matcher.replaceAll(icu::UnicodeString::fromUTF8("\n$1 "), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

} // namespace

SystemDictionary::SystemDictionary(std::shared_ptr<const SystemDictionaryPort> port,
                                   std::shared_ptr<const EnglishChineseDictionary> englishChinese)
    : port_(std::move(port)), englishChinese_(std::move(englishChinese)) {}

std::optional<std::string>
SystemDictionary::chineseEquivalents(std::string_view englishTerm) const {
    if (!englishChinese_) return std::nullopt;
    return englishChinese_->equivalents(englishTerm);
}

bool SystemDictionary::wantsChinese(std::string_view targetLanguage) {
    return targetLanguage.substr(0, 2) == "zh";
}

std::optional<std::string> SystemDictionary::definition(std::string_view term) const {
    if (!port_) return std::nullopt;
    auto text = port_->textDefinition(term);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

std::optional<std::string> SystemDictionary::formattedDefinition(std::string_view term) const {
    auto text = definition(term);
    if (!text) return std::nullopt;
    return formatted(*text);
}

std::optional<std::string> SystemDictionary::crossReference(std::string_view term) const {
    auto text = definition(term);
    if (!text) return std::nullopt;
    return referenceIn(*text, term);
}

bool SystemDictionary::hasDictionaries() const {
    return port_ && port_->hasDictionaries();
}

std::string SystemDictionary::formatted(std::string_view definition) {
    std::string text(definition);

    // The second pass matches these markers again, so "a ▸b" becomes "a\n\n▸b"; the split below
    // drops the empty line. This first pass keeps a trailing space off the previous line.
    replaceAll(text, " ▸", "\n▸");
    replaceAll(text, "▸", "\n▸");

    // ① is U+2460 … ⑩ U+2469.
    for (char32_t circled = U'\u2460'; circled <= U'\u2469'; ++circled) {
        const std::string marker = unicode::fromCodepoints(std::u32string(1, circled));
        replaceAll(text, marker, "\n" + marker);
    }

    text = breakBeforeSenseNumbers(text);

    // The header ("word | pronunciation | …") ends after its second separator.
    if (const auto first = text.find(" | "); first != std::string::npos) {
        // The search starts past the three bytes of the first separator. "run | rʌn | verb"
        // becomes "run | rʌn |" and "verb"; text with a single separator stays as it is.
        if (const auto second = text.find(" | ", first + 3); second != std::string::npos)
            text.replace(second, 3, " |\n");
    }

    std::vector<std::string> lines;
    std::size_t start = 0;
    // For the last piece `end` is the text size, so `start` becomes one more than that and the
    // loop ends, also for empty text.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
    // Twenty lines become twelve plus the "…" line; exactly twelve stay untouched.
    if (lines.size() > maxLines) {
        lines.resize(maxLines);
        lines.emplace_back("…");
    }

    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    // Counts line breaks and the "…" line too, and cuts between graphemes so that a character made
    // of several code points stays whole.
    if (unicode::graphemeCount(joined) > maxCharacters)
        joined = unicode::graphemePrefix(joined, maxCharacters) + "…";
    return joined;
}

std::optional<std::string> SystemDictionary::referenceIn(std::string_view definition,
                                                         std::string_view term) {
    if (unicode::graphemeCount(definition) > maxReferenceDefinition) return std::nullopt;

    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern =
        icu::UnicodeString::fromUTF8("=\\s*([A-Za-z][A-Za-z-]{1,30})");
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(definition.data(), static_cast<int32_t>(definition.size())));
    icu::RegexMatcher matcher(pattern, input, 0, status);
    if (U_FAILURE(status) || !matcher.find(status) || U_FAILURE(status)) return std::nullopt;
    const icu::UnicodeString group = matcher.group(1, status);
    if (U_FAILURE(status)) return std::nullopt;

    std::string word;
    group.toUTF8String(word);
    // An entry that names its own headword is no reference: "= colour" gives "colour" for the term
    // "color" but nothing for "Colour".
    if (unicode::lowercased(word) == unicode::lowercased(term)) return std::nullopt;
    return word;
}

} // namespace quillora
