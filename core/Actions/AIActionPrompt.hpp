#pragma once

#include <string>
#include <string_view>

namespace quillora {

// Turns an action's template into the text sent to a language model. An AI action's request
// carries the rendered template as its text and `system` as its system override.
struct AIActionPrompt {
    AIActionPrompt() = delete;

    // The fixed system instruction of every AI action.
    static constexpr std::string_view system =
        "你是嵌入在翻译工具中的文本处理助手。严格按照指令处理文本，直接输出结果本身——不要解释、"
        "不要客套、不要加前后缀或代码围栏（除非指令明确要求）。";

    // Replaces every "{{text}}" of the template by `text`, every "{{source_lang}}" and
    // "{{target_lang}}" by the Chinese name of the language ("auto" is "原文语言"; a code
    // without a name is inserted as it is). Case-sensitive. Only the template is scanned:
    // an inserted text is never searched again, so placeholder-like text the user wrote
    // reaches the model exactly as written.
    static std::string render(std::string_view promptTemplate, std::string_view text,
                              std::string_view sourceLanguage, std::string_view targetLanguage);
};

} // namespace quillora
