#pragma once

#include "core/Models/LanguageRecognizer.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// What the on-device run decides from the configured language codes and the text before it
// asks the system translator anything: whether the text already is in the target language
// (then it is returned unchanged), and which languages to hand to the translator. Pure
// functions; the overloads without a recogniser use LanguageRecognizer::shared(). Safe from any
// thread.
struct OnDeviceLanguageChecks {
    // A code reduced to what two codes are compared by: "auto" stays; "_" reads as "-"; any
    // code beginning "zh" becomes "zh"; any other its part before the first "-". Exact and
    // case-sensitive.
    static std::string normalizedLanguageCode(std::string_view code);

    // True when the text needs no translation into `targetLanguage`.
    // A configured source decides by the codes alone: equal normalised codes mean true, except
    // that two Chinese codes must also share a script. With "auto" only the targets zh, ja and
    // ko can match, every other one answers false without reading the text; for those three
    // the language detected for the whole text decides, and a detected Chinese text must also
    // share the target's script and already be written in it. A single Han, kana or Hangul
    // character is not enough.
    static bool shouldReturnSourceWithoutTranslation(std::string_view text,
                                                     std::string_view sourceLanguage,
                                                     std::string_view targetLanguage);
    static bool shouldReturnSourceWithoutTranslation(std::string_view text,
                                                     std::string_view sourceLanguage,
                                                     std::string_view targetLanguage,
                                                     const LanguageRecognizer& recognizer);

    // The source language to hand to the system translator: the configured code, or for
    // "auto" the detected one; absent when nothing was detected.
    static std::optional<std::string> translatorSourceLanguage(std::string_view text,
                                                               std::string_view sourceLanguage,
                                                               std::string_view targetLanguage);
    static std::optional<std::string>
    translatorSourceLanguage(std::string_view text, std::string_view sourceLanguage,
                             std::string_view targetLanguage, const LanguageRecognizer& recognizer);

    // The target language to hand to the system translator; absent for "auto" and for an
    // empty code.
    static std::optional<std::string> translatorTargetLanguage(std::string_view targetLanguage);

    // The shortest tag that still names the language, as the list of missing language packs
    // keeps it: "en-US" and "en_GB" give "en", "zh-Hans" and "zh-CN" give "zh", while the
    // Traditional tags ("zh-Hant", "zh-TW", "zh-HK", "zh-MO") give "zh-Hant".
    static std::string minimalLanguageTag(std::string_view tag);
};

} // namespace quillora
