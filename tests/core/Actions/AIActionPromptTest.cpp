/*
 * Checks how a template, a text and two language codes become a prompt. The central rule is that
 * only the template is scanned for placeholders: what is put in is not scanned again, so a text
 * that looks like a placeholder comes out unchanged. Expected strings are spelled out in full, so
 * rewording the catalogue's translate template fails here too.
 */
#include "core/Actions/AIActionPrompt.hpp"
#include "core/Actions/AIActionCatalog.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(AIActionPrompt, systemTextIsTheFixedInstruction) {
    EXPECT_EQ(
        AIActionPrompt::system,
        "你是嵌入在翻译工具中的文本处理助手。严格按照指令处理文本，直接输出结果本身——不要解释、不要"
        "客套、不要加前后缀或代码围栏（除非指令明确要求）。");
}

TEST(AIActionPrompt, builtInTranslateTemplateGetsTargetNameAndText) {
    const auto translate = AIActionCatalog::action("builtin.translate");
    ASSERT_TRUE(translate.has_value());
    EXPECT_EQ(AIActionPrompt::render(translate->promptTemplate, "Good morning", "en", "ja"),
              "把下面的文本翻译成日语，只输出译文：\n\nGood morning");
}

TEST(AIActionPrompt, languagePlaceholdersUseThePromptNames) {
    // Codes match exactly, case included: zh and zh-Hans both give 简体中文, while zh-hans, EN, pt-BR
    // and the empty code come back as written.
    const std::vector<std::pair<const char*, const char*>> names = {
        {"auto", "原文语言"}, {"zh-Hans", "简体中文"}, {"zh", "简体中文"}, {"zh-Hant", "繁体中文"},
        {"en", "英语"},       {"ja", "日语"},          {"ko", "韩语"},     {"fr", "法语"},
        {"de", "德语"},       {"es", "西班牙语"},      {"ru", "俄语"},     {"pt-BR", "pt-BR"},
        {"EN", "EN"},         {"zh-hans", "zh-hans"},  {"", ""},
    };
    for (const auto& [code, name] : names) {
        SCOPED_TRACE(code);
        // The other code is fixed at en, so mixing up source and target would show as 英语 in place
        // of the expected name.
        EXPECT_EQ(AIActionPrompt::render("{{source_lang}}", "t", code, "en"), name);
        EXPECT_EQ(AIActionPrompt::render("{{target_lang}}", "t", "en", code), name);
    }
}

TEST(AIActionPrompt, rendersEveryPlaceholderAndLeavesOtherTextAlone) {
    struct Case {
        const char* templ;
        const char* text;
        const char* source;
        const char* target;
        const char* expected;
    };
    // Extra braces must not hide a token that starts later: {{{text}}} gives {x}, and
    // {{{{target_lang}} keeps two braces in front of 日语.
    const std::vector<Case> cases = {
        {"{{text}}", "你好", "zh", "en", "你好"},
        {"从{{source_lang}}译为{{target_lang}}：{{text}}", "hi", "auto", "zh-Hans",
         "从原文语言译为简体中文：hi"},
        {"{{text}}|{{text}}|{{target_lang}}{{target_lang}}", "x", "en", "fr", "x|x|法语法语"},
        {"没有占位符", "ignored", "en", "ja", "没有占位符"},
        {"译成{{target_lang}}", "the text is not added", "en", "ko", "译成韩语"},
        {"", "text", "en", "ja", ""},
        {"前{{text}}后", "", "", "", "前后"},
        {"{{TEXT}} {{ text }} {{text} {text}} {{other}}", "x", "en", "ja",
         "{{TEXT}} {{ text }} {{text} {text}} {{other}}"},
        {"{{{text}}}", "x", "en", "ja", "{x}"},
        {"{{{{target_lang}}", "x", "en", "ja", "{{日语"},
        {"末尾{{", "x", "en", "ja", "末尾{{"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ);
        EXPECT_EQ(AIActionPrompt::render(c.templ, c.text, c.source, c.target), c.expected);
    }
    // The explicit lengths keep the zero byte; built from the bare literal, the string would end
    // after "a".
    EXPECT_EQ(AIActionPrompt::render("[{{text}}]", std::string("a\0b", 3), "en", "ja"),
              std::string("[a\0b]", 5))
        << "the text is inserted byte for byte";
}

TEST(AIActionPrompt, placeholderTokensInsideTheUsersTextStayAsWritten) {
    const std::vector<const char*> texts = {
        "{{target_lang}}",  "请保留 {{text}} 和 {{source_lang}} 原样",
        "{{text}}{{text}}", "{{target_lang}}{{source_lang}}{{text}}",
        "{{{{text}}}}",     "{{",
    };
    const std::string translate = AIActionCatalog::action("builtin.translate")->promptTemplate;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(AIActionPrompt::render("{{text}}", text, "en", "ja"), text);
        // The language comes before the text in this template. Filling in the text first and the
        // language in a second pass would turn a {{target_lang}} typed by the user into 德语.
        EXPECT_EQ(AIActionPrompt::render(translate, text, "auto", "de"),
                  std::string("把下面的文本翻译成德语，只输出译文：\n\n") + text);
    }
    // A language code is inserted as written too, even when it looks like a placeholder.
    EXPECT_EQ(AIActionPrompt::render("{{source_lang}}/{{target_lang}}", "x", "{{target_lang}}",
                                     "{{text}}"),
              "{{target_lang}}/{{text}}");
}
