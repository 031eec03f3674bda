#pragma once

#include "core/Engines/EngineIDs.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace quillora::app {

// The choices of the translate-text bus method, as a desktop automation tool lists them: each
// has the raw value the caller sends, a title to show, and what the translator is given. The
// raw values are part of the method's contract; never rename them.

// Where the text is translated to.
enum class IntentTargetLanguage { appDefault, zhHans, zhHant, en, ja, ko, fr, de, es, ru };

// Which engine translates it.
enum class IntentEngine { appDefault, localFast, localLLM, dictionary };

struct TranslateTextChoice {
    std::string_view rawValue;
    std::string_view title;
    // Absent: the application's own setting.
    std::optional<std::string_view> value;
};

inline constexpr std::string_view intentTargetLanguageTypeTitle = "目标语言";
inline constexpr std::string_view intentEngineTypeTitle = "翻译引擎";

// In the order a chooser lists them.
inline constexpr std::array<IntentTargetLanguage, 10> allIntentTargetLanguages = {
    IntentTargetLanguage::appDefault, IntentTargetLanguage::zhHans, IntentTargetLanguage::zhHant,
    IntentTargetLanguage::en,         IntentTargetLanguage::ja,     IntentTargetLanguage::ko,
    IntentTargetLanguage::fr,         IntentTargetLanguage::de,     IntentTargetLanguage::es,
    IntentTargetLanguage::ru};
inline constexpr std::array<IntentEngine, 4> allIntentEngines = {
    IntentEngine::appDefault, IntentEngine::localFast, IntentEngine::localLLM,
    IntentEngine::dictionary};

// The raw value, the title and the language code (absent for appDefault).
constexpr TranslateTextChoice describe(IntentTargetLanguage language) {
    switch (language) {
    case IntentTargetLanguage::appDefault:
        return {"default", "跟随应用设置", std::nullopt};
    case IntentTargetLanguage::zhHans:
        return {"zh-Hans", "简体中文", "zh-Hans"};
    case IntentTargetLanguage::zhHant:
        return {"zh-Hant", "繁体中文", "zh-Hant"};
    case IntentTargetLanguage::en:
        return {"en", "英语", "en"};
    case IntentTargetLanguage::ja:
        return {"ja", "日语", "ja"};
    case IntentTargetLanguage::ko:
        return {"ko", "韩语", "ko"};
    case IntentTargetLanguage::fr:
        return {"fr", "法语", "fr"};
    case IntentTargetLanguage::de:
        return {"de", "德语", "de"};
    case IntentTargetLanguage::es:
        return {"es", "西班牙语", "es"};
    case IntentTargetLanguage::ru:
        return {"ru", "俄语", "ru"};
    }
    return {"default", "跟随应用设置", std::nullopt};
}

// The raw value, the title and the engine identifier (absent for appDefault).
constexpr TranslateTextChoice describe(IntentEngine engine) {
    switch (engine) {
    case IntentEngine::appDefault:
        return {"appDefault", "跟随应用设置", std::nullopt};
    case IntentEngine::localFast:
        return {"localFast", "本地极速", EngineIDs::localFast};
    case IntentEngine::localLLM:
        return {"localLLM", "本地大模型", EngineIDs::localLLM};
    case IntentEngine::dictionary:
        return {"dictionary", "剑桥词典", EngineIDs::cambridgeDictionary};
    }
    return {"appDefault", "跟随应用设置", std::nullopt};
}

// Exact, case-sensitive matches of a raw value; anything else is no choice.
constexpr std::optional<IntentTargetLanguage> intentTargetLanguageFromRaw(std::string_view raw) {
    for (IntentTargetLanguage language : allIntentTargetLanguages)
        if (describe(language).rawValue == raw) return language;
    return std::nullopt;
}
constexpr std::optional<IntentEngine> intentEngineFromRaw(std::string_view raw) {
    for (IntentEngine engine : allIntentEngines)
        if (describe(engine).rawValue == raw) return engine;
    return std::nullopt;
}

} // namespace quillora::app
