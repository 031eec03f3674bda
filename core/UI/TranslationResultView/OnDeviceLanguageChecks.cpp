#include "core/UI/TranslationResultView/OnDeviceLanguageChecks.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Models/ChineseScript.hpp"
#include "core/Models/TranslationSourceDetector.hpp"

#include <algorithm>
#include <cctype>

namespace quillora {
namespace {

const LanguageRecognizer& sharedOrNone(std::shared_ptr<const LanguageRecognizer>& holder) {
    static const NoLanguageRecognizer none;
    holder = LanguageRecognizer::shared();
    return holder ? *holder : none;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

std::string OnDeviceLanguageChecks::normalizedLanguageCode(std::string_view code) {
    if (code == "auto") return "auto";
    std::string dashed(code);
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    if (dashed.rfind("zh", 0) == 0) return "zh";
    return dashed.substr(0, dashed.find('-'));
}

bool OnDeviceLanguageChecks::shouldReturnSourceWithoutTranslation(std::string_view text,
                                                                  std::string_view sourceLanguage,
                                                                  std::string_view targetLanguage) {
    std::shared_ptr<const LanguageRecognizer> holder;
    return shouldReturnSourceWithoutTranslation(text, sourceLanguage, targetLanguage,
                                                sharedOrNone(holder));
}

bool OnDeviceLanguageChecks::shouldReturnSourceWithoutTranslation(
    std::string_view text, std::string_view sourceLanguage, std::string_view targetLanguage,
    const LanguageRecognizer& recognizer) {
    const std::string target = normalizedLanguageCode(targetLanguage);
    if (target == "auto" || target.empty()) return false;

    if (normalizedLanguageCode(sourceLanguage) == "auto") {
        // Only a script of its own makes a guessed language safe to pass through untouched;
        // a Latin-script text for "en" or "de" is always handed to the translator.
        if (target != "zh" && target != "ja" && target != "ko") return false;
        // Which language the text is in, not which part of it needs translating: the view
        // that skips the target's own language would call a Japanese sentence with kanji
        // Chinese, and one Han, kana or Hangul character does not make an English sentence
        // Chinese, Japanese or Korean.
        auto detected = TranslationSourceDetector::sourceLanguageCode(text, "auto", recognizer);
        if (!detected || normalizedLanguageCode(*detected) != target) return false;
        if (target != "zh") return true;
        // A detected Chinese text also has to be written in the target's script already;
        // otherwise the run converts it.
        return ChineseScript::tagsShareScript(*detected, targetLanguage) &&
               ChineseScript::textMatchesTarget(text, targetLanguage);
    }

    if (normalizedLanguageCode(sourceLanguage) != target) return false;
    if (target != "zh") return true;
    return ChineseScript::tagsShareScript(sourceLanguage, targetLanguage);
}

std::optional<std::string> OnDeviceLanguageChecks::translatorSourceLanguage(
    std::string_view text, std::string_view sourceLanguage, std::string_view targetLanguage) {
    std::shared_ptr<const LanguageRecognizer> holder;
    return translatorSourceLanguage(text, sourceLanguage, targetLanguage, sharedOrNone(holder));
}

std::optional<std::string> OnDeviceLanguageChecks::translatorSourceLanguage(
    std::string_view text, std::string_view sourceLanguage, std::string_view targetLanguage,
    const LanguageRecognizer& recognizer) {
    auto code = TranslationSourceDetector::sourceLanguageCode(text, sourceLanguage, targetLanguage,
                                                              recognizer);
    if (!code || code->empty() || *code == "auto") return std::nullopt;
    return code;
}

std::optional<std::string>
OnDeviceLanguageChecks::translatorTargetLanguage(std::string_view targetLanguage) {
    if (targetLanguage.empty() || targetLanguage == "auto") return std::nullopt;
    return std::string(targetLanguage);
}

std::string OnDeviceLanguageChecks::minimalLanguageTag(std::string_view tag) {
    std::string dashed(tag);
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    std::string lower = lowered(dashed);
    if (lower == "zh" || lower.rfind("zh-", 0) == 0) {
        // The script subtag wins over the region, as everywhere else in the program.
        bool traditional =
            lower.find("hant") != std::string::npos ||
            (lower.find("hans") == std::string::npos &&
             (lower.ends_with("-tw") || lower.ends_with("-hk") || lower.ends_with("-mo")));
        return traditional ? "zh-Hant" : "zh";
    }
    return dashed.substr(0, dashed.find('-'));
}

} // namespace quillora
