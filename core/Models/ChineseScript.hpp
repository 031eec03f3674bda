#pragma once

#include "core/Models/ChineseScriptConverter.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillora {

// Questions that arise because Simplified and Traditional Chinese share one language: whether
// two tags name the same script, whether a text is already in the target's script, and the
// text converted into it.
//
// A tag's script: "_" reads as "-" and case is ignored; only "zh" and tags beginning "zh-" are
// Chinese. A "hant" anywhere means Traditional, else a "hans" Simplified (the script subtag
// wins over the region: "zh-Hans-HK" is Simplified); then the regions -tw, -hk, -mo mean
// Traditional and -cn, -sg, -my Simplified. Plain "zh" (or any other "zh-" tag) counts as
// Simplified where a function says so, and as naming no script elsewhere.
//
// The Han characters here are U+4E00-U+9FFF, U+3400-U+4DBF and U+F900-U+FAFF.
//
// The overloads without a converter use ChineseScriptConverter::shared(); with none installed
// every conversion counts as one that cannot be made. All functions are safe from any thread.
struct ChineseScript {
    // At most this many Han characters are checked by textMatchesTarget, however long the
    // text: the translator asks it on every run.
    static constexpr std::size_t matchSampleLimit = 160;

    // False only when both tags are Chinese and of different scripts; plain "zh" counts as
    // Simplified, and a tag that is not Chinese shares a script with anything.
    static bool tagsShareScript(std::string_view a, std::string_view b);

    // True when converting the text to the target's script would change nothing: the target
    // names no script (not Chinese, or plain "zh"), the text holds no Han character, its first
    // 160 Han characters convert to themselves, or the conversion cannot be made.
    static bool textMatchesTarget(std::string_view text, std::string_view targetLanguage);
    static bool textMatchesTarget(std::string_view text, std::string_view targetLanguage,
                                  const ChineseScriptConverter& converter);

    // The whole text converted to the target's script, when the source is Chinese (plain "zh"
    // counts as Simplified), the target names a script (plain "zh" does not) and the text holds
    // a Han character; absent otherwise or when the conversion cannot be made. The two scripts
    // are not compared: a Simplified source and target still turn stray Traditional characters
    // into Simplified ones. Callers that must leave matching text alone check tagsShareScript
    // and textMatchesTarget first.
    static std::optional<std::string> convertedText(std::string_view text,
                                                    std::string_view sourceLanguage,
                                                    std::string_view targetLanguage);
    static std::optional<std::string> convertedText(std::string_view text,
                                                    std::string_view sourceLanguage,
                                                    std::string_view targetLanguage,
                                                    const ChineseScriptConverter& converter);

    // Whether a scalar is a Han character in the sense above.
    static bool isHan(char32_t c);
};

} // namespace quillora
