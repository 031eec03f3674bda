#pragma once

#include <string_view>

// The dotted engine identifiers every part of the program shares: they are stored in the
// settings, in cache keys, in history rows and in translation results, so each is spelled once.
namespace quillora::EngineIDs {

// The on-device translator.
inline constexpr const char* localFast = "local.fast";
// The local language model, whichever installed model is chosen.
inline constexpr const char* localLLM = "local.llm";
// The online dictionary.
inline constexpr const char* cambridgeDictionary = "dict.cambridge";
// The slot that shows an AI action's result.
inline constexpr const char* aiAction = "ai.action";
// The on-device translator's column in the compare window.
inline constexpr const char* localApple = "local.apple";
// The system dictionary in the list of services.
inline constexpr const char* systemDictionary = "dict.system";

// Every entry of the cloud catalogue begins with this ("cloud.deepl").
inline constexpr const char* cloudPrefix = "cloud.";
// Every local model of the model catalogue begins with this ("local.llm.qwen3-4b").
inline constexpr const char* localModelPrefix = "local.llm.";

inline bool isCloud(std::string_view id) {
    return id.starts_with(cloudPrefix);
}
inline bool isLocalModel(std::string_view id) {
    return id.starts_with(localModelPrefix);
}

} // namespace quillora::EngineIDs
