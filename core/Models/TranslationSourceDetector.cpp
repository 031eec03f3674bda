#include "core/Models/TranslationSourceDetector.hpp"

#include "core/Base/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <vector>

namespace quillora {
namespace {

// A recogniser's probability below this is not worth a look in the three-argument form.
constexpr double candidateThreshold = 0.05;
// Below this the recogniser's single best guess loses to the script rules.
constexpr double confidentThreshold = 0.2;
constexpr std::size_t candidateCount = 5;

// Decodes the scalar at byte `i`, moving `i` past it; an invalid sequence reads as U+FFFD.
char32_t nextScalar(std::string_view text, std::size_t& i) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    auto index = static_cast<int64_t>(i);
    UChar32 c;
    U8_NEXT(s, index, length, c);
    i = static_cast<std::size_t>(index);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool isKana(char32_t c) {
    return c >= 0x3040 && c <= 0x30FF;
}
bool isHangul(char32_t c) {
    return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
           (c >= 0x3130 && c <= 0x318F);
}
// Unlike the script functions of ChineseScript, Extension B counts here.
bool isHan(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x20000 && c <= 0x2A6DF);
}
bool isLatinLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}
bool isCyrillic(char32_t c) {
    return c >= 0x0400 && c <= 0x04FF;
}

// What the rules need to know about a text's scripts, gathered in one pass.
struct ScriptProfile {
    bool kana = false;
    bool hangul = false;
    bool han = false;
    bool latinLetter = false;
    // Runs of three or more letters, counted up to 2: the rules only ask "more than one".
    int latinRuns = 0;
    int cyrillicRuns = 0;
};

ScriptProfile profileOf(std::string_view text) {
    ScriptProfile p;
    int latinLength = 0, cyrillicLength = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = nextScalar(text, i);
        if (isLatinLetter(c)) {
            p.latinLetter = true;
            if (++latinLength == 3 && p.latinRuns < 2) ++p.latinRuns;
        } else {
            latinLength = 0;
        }
        if (isCyrillic(c)) {
            if (++cyrillicLength == 3 && p.cyrillicRuns < 2) ++p.cyrillicRuns;
        } else {
            cyrillicLength = 0;
        }
        p.kana = p.kana || isKana(c);
        p.hangul = p.hangul || isHangul(c);
        p.han = p.han || isHan(c);
    }
    return p;
}

std::optional<std::string> heuristicLanguageCode(const ScriptProfile& p) {
    if (p.kana) return "ja";
    if (p.hangul) return "ko";
    if (p.han) return "zh-Hans";
    if (p.latinLetter) return "en";
    return std::nullopt;
}

std::optional<std::string> heuristicLanguageCode(const ScriptProfile& p,
                                                 std::string_view excludedFamily) {
    if (excludedFamily != "ja" && p.kana) return "ja";
    if (excludedFamily != "ko" && p.hangul) return "ko";
    if (excludedFamily != "zh" && p.han) return "zh-Hans";
    if (excludedFamily == "en") return std::nullopt;
    if (p.latinRuns > 1) return "en";
    return std::nullopt;
}

bool hasScriptEvidence(std::string_view family, const ScriptProfile& p) {
    if (family == "ja") return p.kana;
    if (family == "ko") return p.hangul;
    if (family == "zh") return p.han;
    if (family == "ru") return p.cyrillicRuns > 1;
    return p.latinRuns > 1;
}

// A recogniser tag as one of the supported codes, if it maps to one.
std::optional<std::string> normalizedCode(std::string_view language) {
    if (language.starts_with("zh-Hant")) return "zh-Hant";
    if (language.starts_with("zh")) return "zh-Hans";
    std::string family = TranslationSourceDetector::family(language);
    if (TranslationSourceDetector::supportedCodes().contains(family)) return family;
    return std::nullopt;
}

// The recogniser's hypotheses in its own order, at most `maximum`, without entries whose
// probability is not a number. A recogniser that throws counts as one that found nothing.
std::vector<LanguageHypothesis> hypotheses(const LanguageRecognizer& recognizer,
                                           std::string_view text, std::size_t maximum) {
    std::vector<LanguageHypothesis> found;
    try {
        found = recognizer.languageHypotheses(text, maximum);
    } catch (...) {
        return {};
    }
    std::erase_if(found, [](const LanguageHypothesis& h) { return !std::isfinite(h.probability); });
    if (found.size() > maximum) found.resize(maximum);
    return found;
}

bool isPatternSpace(char32_t c) {
    // \s of the regular-expression engine: the Unicode White_Space property, which in ASCII is
    // only the space and U+0009-U+000D.
    if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Where, within one run of non-space characters, the first address begins (npos for none).
// Every alternative of the pattern ends with a greedy \S+, so any match runs to the end of the
// run, and only its start needs finding.
std::size_t addressStart(std::string_view run) {
    // \S+@\S+\.\S+ matches from some position only if it matches from the run's start, so
    // it is decided once: an "@" after the first character, then a "." with at least one
    // character between the two and at least one after it. Byte offsets serve: "@" and "." are
    // ASCII, so they never sit inside a multi-byte character.
    if (run.size() >= 2) {
        std::size_t at = run.find('@', 1);
        std::size_t dot = run.rfind('.', run.size() - 2);
        if (at != std::string_view::npos && dot != std::string_view::npos && dot >= at + 2)
            return 0;
    }
    for (std::size_t i = 0; i < run.size(); ++i) {
        std::string_view rest = run.substr(i);
        for (std::string_view prefix : {"http://", "https://", "www."})
            if (rest.size() > prefix.size() && rest.starts_with(prefix)) return i;
    }
    return std::string_view::npos;
}

} // namespace

const std::set<std::string, std::less<>>& TranslationSourceDetector::supportedCodes() {
    static const std::set<std::string, std::less<>> codes = {
        "en", "ja", "ko", "fr", "de", "es", "ru", "zh-Hans", "zh-Hant",
    };
    return codes;
}

std::string TranslationSourceDetector::family(std::string_view tag) {
    if (tag.starts_with("zh")) return "zh";
    std::size_t start = 0;
    while (start < tag.size()) {
        std::size_t end = tag.find('-', start);
        if (end == std::string_view::npos) end = tag.size();
        if (end > start) return std::string(tag.substr(start, end - start));
        start = end + 1;
    }
    return {};
}

std::string TranslationSourceDetector::removingAddresses(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        if (isPatternSpace(nextScalar(text, i))) {
            out.append(text.substr(start, i - start));
            continue;
        }
        std::size_t end = i;
        for (std::size_t next = end; next < text.size() && !isPatternSpace(nextScalar(text, next));)
            end = next;
        std::string_view run = text.substr(start, end - start);
        std::size_t address = addressStart(run);
        if (address == std::string_view::npos) {
            out.append(run);
        } else {
            out.append(run.substr(0, address));
            out.push_back(' ');
        }
        i = end;
    }
    return out;
}

std::optional<std::string>
TranslationSourceDetector::sourceLanguageCode(std::string_view text,
                                              std::string_view configuredSource) {
    auto recognizer = LanguageRecognizer::shared();
    if (!recognizer) return sourceLanguageCode(text, configuredSource, NoLanguageRecognizer());
    return sourceLanguageCode(text, configuredSource, *recognizer);
}

std::optional<std::string>
TranslationSourceDetector::sourceLanguageCode(std::string_view text,
                                              std::string_view configuredSource,
                                              const LanguageRecognizer& recognizer) {
    if (configuredSource != "auto") return std::string(configuredSource);
    std::string trimmed = unicode::trimmed(text);
    if (trimmed.empty()) return std::nullopt;

    auto found = hypotheses(recognizer, trimmed, 1);
    if (found.empty()) return heuristicLanguageCode(profileOf(trimmed));
    auto best = std::max_element(found.begin(), found.end(),
                                 [](const LanguageHypothesis& a, const LanguageHypothesis& b) {
                                     return a.probability < b.probability;
                                 });
    if (best->probability >= confidentThreshold)
        if (auto code = normalizedCode(best->language)) return code;
    return heuristicLanguageCode(profileOf(trimmed));
}

std::optional<std::string> TranslationSourceDetector::sourceLanguageCode(
    std::string_view text, std::string_view configuredSource, std::string_view targetLanguage) {
    auto recognizer = LanguageRecognizer::shared();
    if (!recognizer)
        return sourceLanguageCode(text, configuredSource, targetLanguage, NoLanguageRecognizer());
    return sourceLanguageCode(text, configuredSource, targetLanguage, *recognizer);
}

std::optional<std::string> TranslationSourceDetector::sourceLanguageCode(
    std::string_view text, std::string_view configuredSource, std::string_view targetLanguage,
    const LanguageRecognizer& recognizer) {
    if (configuredSource != "auto") return std::string(configuredSource);
    std::string trimmed = unicode::trimmed(text);
    if (trimmed.empty()) return std::nullopt;

    const std::string targetFamily = family(targetLanguage);
    const std::string cleaned = removingAddresses(trimmed);
    // Nothing but addresses: judge the text as given, addresses and all. Line breaks between
    // addresses count as blank too, so two addresses on two lines are judged like two on one.
    if (unicode::isBlank(cleaned)) return sourceLanguageCode(text, "auto", recognizer);

    auto found = hypotheses(recognizer, cleaned, candidateCount);
    std::stable_sort(found.begin(), found.end(),
                     [](const LanguageHypothesis& a, const LanguageHypothesis& b) {
                         return a.probability > b.probability;
                     });
    const ScriptProfile profile = profileOf(cleaned);
    for (const LanguageHypothesis& h : found) {
        if (h.probability < candidateThreshold) continue;
        auto code = normalizedCode(h.language);
        if (!code) continue;
        std::string codeFamily = family(*code);
        if (codeFamily == targetFamily) continue;
        if (hasScriptEvidence(codeFamily, profile)) return code;
    }
    if (auto code = heuristicLanguageCode(profile, targetFamily)) return code;
    return sourceLanguageCode(cleaned, "auto", recognizer);
}

} // namespace quillora
