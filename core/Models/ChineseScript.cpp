/*
 * Works out which Chinese script a language tag names, then uses a converter to test whether a
 * text is already in that script or to turn it into it. The public overloads with and without a
 * converter argument meet in two internal functions that take a pointer, where null stands for no
 * installed converter. Failure is read in two ways: a check that cannot be made answers true,
 * while a conversion that cannot be made yields nothing.
 */
#include "core/Models/ChineseScript.hpp"

#include "core/Base/UnicodeText.hpp"

#include <algorithm>
#include <unicode/utf8.h>

namespace quillora {
namespace {

enum class Script { simplified, traditional };

// The flag settles each Chinese tag that no other rule caught, not just "zh": "zh-Latn" gives
// Simplified with it and no script without it.
std::optional<Script> scriptOfTag(std::string_view tag, bool plainZHDefaultsToHans) {
    std::string t(tag);
    std::replace(t.begin(), t.end(), '_', '-');
    t = unicode::lowercased(t);
    // The hyphen in the prefix keeps out other languages whose codes begin with the same letters,
    // such as "zha".
    if (t != "zh" && !t.starts_with("zh-")) return std::nullopt;
    if (t.find("hant") != std::string::npos) return Script::traditional;
    if (t.find("hans") != std::string::npos) return Script::simplified;
    // A region counts only at the end of the tag: "zh_TW" has become "zh-tw" by now and matches,
    // but "zh-tw-x-a" falls through to the flag.
    for (const char* region : {"-tw", "-hk", "-mo"})
        if (t.ends_with(region)) return Script::traditional;
    for (const char* region : {"-cn", "-sg", "-my"})
        if (t.ends_with(region)) return Script::simplified;
    if (plainZHDefaultsToHans) return Script::simplified;
    return std::nullopt;
}

ChineseScriptConverter::Transform transformTowards(Script target) {
    return target == Script::simplified
               ? ChineseScriptConverter::Transform::traditionalToSimplified
               : ChineseScriptConverter::Transform::simplifiedToTraditional;
}

// The converter's answer, with a misbehaving converter (one that throws) read as "cannot".
std::optional<std::string> transformed(const ChineseScriptConverter* converter,
                                       std::string_view text, Script target) {
    if (!converter) return std::nullopt;
    try {
        return converter->convert(text, transformTowards(target));
    } catch (...) {
        return std::nullopt;
    }
}

// The first `limit` Han characters of the text, in order; the scan stops there, so its cost
// does not grow with the text beyond that point.
std::u32string hanSample(std::string_view text, std::size_t limit) {
    std::u32string sample;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    for (int64_t i = 0; i < length && sample.size() < limit;) {
        UChar32 c;
        // U8_NEXT moves i past what it read even when the bytes are ill-formed, so the loop ends
        // on broken UTF-8; c is then negative and the sign test drops it.
        U8_NEXT(s, i, length, c);
        if (c >= 0 && ChineseScript::isHan(static_cast<char32_t>(c)))
            sample.push_back(static_cast<char32_t>(c));
    }
    return sample;
}

bool textMatches(std::string_view text, std::string_view targetLanguage,
                 const ChineseScriptConverter* converter) {
    auto target = scriptOfTag(targetLanguage, false);
    if (!target) return true;
    std::u32string sample = hanSample(text, ChineseScript::matchSampleLimit);
    if (sample.empty()) return true;
    // The sample is compared with its own conversion, so Latin text and punctuation never reach
    // the converter and cannot affect the answer.
    std::string sampleText = unicode::fromCodepoints(sample);
    auto converted = transformed(converter, sampleText, *target);
    if (!converted) return true;
    return *converted == sampleText;
}

std::optional<std::string> converted(std::string_view text, std::string_view sourceLanguage,
                                     std::string_view targetLanguage,
                                     const ChineseScriptConverter* converter) {
    if (!scriptOfTag(sourceLanguage, true)) return std::nullopt;
    auto target = scriptOfTag(targetLanguage, false);
    if (!target) return std::nullopt;
    // A limit of 1 makes this an existence test that stops at the first Han character and spares
    // the converter texts without one.
    if (hanSample(text, 1).empty()) return std::nullopt;
    return transformed(converter, text, *target);
}

} // namespace

bool ChineseScript::isHan(char32_t c) {
    // Extension B is outside these ranges, so U+20000 gives false and a text of such characters
    // alone counts as having no Han.
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0xF900 && c <= 0xFAFF);
}

bool ChineseScript::tagsShareScript(std::string_view a, std::string_view b) {
    // With the flag set for both, "zh" against "zh-Hant" compares Simplified with Traditional and
    // gives false.
    auto first = scriptOfTag(a, true);
    auto second = scriptOfTag(b, true);
    if (!first || !second) return true;
    return *first == *second;
}

bool ChineseScript::textMatchesTarget(std::string_view text, std::string_view targetLanguage) {
    // The local shared_ptr keeps the converter alive during the call, even if setShared replaces
    // it meanwhile.
    auto converter = ChineseScriptConverter::shared();
    return textMatches(text, targetLanguage, converter.get());
}

bool ChineseScript::textMatchesTarget(std::string_view text, std::string_view targetLanguage,
                                      const ChineseScriptConverter& converter) {
    return textMatches(text, targetLanguage, &converter);
}

std::optional<std::string> ChineseScript::convertedText(std::string_view text,
                                                        std::string_view sourceLanguage,
                                                        std::string_view targetLanguage) {
    auto converter = ChineseScriptConverter::shared();
    return converted(text, sourceLanguage, targetLanguage, converter.get());
}

std::optional<std::string> ChineseScript::convertedText(std::string_view text,
                                                        std::string_view sourceLanguage,
                                                        std::string_view targetLanguage,
                                                        const ChineseScriptConverter& converter) {
    return converted(text, sourceLanguage, targetLanguage, &converter);
}

} // namespace quillora
