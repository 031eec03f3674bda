#include "core/LLM/TranslationPrompt.hpp"
#include "core/LLM/PromptContext.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace quillora;

namespace {
const std::string baseStandard =
    "你是专业翻译引擎。请把 [原文] 准确、自然地翻译为目标语言（en）。\n"
    "要求：只输出译文本身；保留 Markdown 标记与代码块、变量名、专有名词；不要添加解释或注释。\n"
    "若原文混杂多种语言，把其中非目标语言的部分翻译为目标语言，本就是目标语言的部分原样保留。";
}

TEST(TranslationPrompt, systemTextPerPersona) {
    EXPECT_EQ(TranslationPrompt::system("en", TranslationPersona::standard), baseStandard);
    EXPECT_EQ(std::count(baseStandard.begin(), baseStandard.end(), '\n'), 2);
    EXPECT_EQ(TranslationPrompt::system("en", TranslationPersona::formal),
              baseStandard + "\n风格要求：使用正式、专业的商务书面语气。");
    EXPECT_NE(TranslationPrompt::system("zh-Hans", TranslationPersona::polite).find("（zh-Hans）"),
              std::string::npos)
        << "the code is used as given, not a display name";
}

TEST(TranslationPrompt, buildLaysOutGlossaryAndSourceAndExtractsItBack) {
    TranslationRequest req{"Hello [译文] world\nline two", "auto", "en", std::nullopt};
    std::vector<GlossaryPair> glossary{{"Quillora", "翎澜"}, {"", "空"}};
    std::string p = TranslationPrompt::build(req, glossary, TranslationPersona::formal);
    EXPECT_EQ(p, TranslationPrompt::system("en", TranslationPersona::formal) +
                     "\n\n[术语表]（必须严格遵守以下对照）\nQuillora => 翎澜\n => 空\n\n[原文]\n" +
                     req.text + "\n\n[译文]\n");
    EXPECT_EQ(TranslationPrompt::extractSource(p), req.text);

    std::string plain = TranslationPrompt::build(req, {}, TranslationPersona::standard);
    EXPECT_EQ(plain, baseStandard + "\n\n[原文]\n" + req.text + "\n\n[译文]\n");
}

TEST(TranslationPrompt, extractSourceEdgeCases) {
    EXPECT_EQ(TranslationPrompt::extractSource("no markers"), std::nullopt);
    EXPECT_EQ(TranslationPrompt::extractSource("[原文]\nonly the source marker"), std::nullopt);
    EXPECT_EQ(TranslationPrompt::extractSource("[原文]\n\n\n[译文]\n"), "");
    TranslationRequest tricky{"before\n\n[译文]\nafter", "auto", "en", std::nullopt};
    EXPECT_EQ(TranslationPrompt::extractSource(
                  TranslationPrompt::build(tricky, {}, TranslationPersona::standard)),
              "before")
        << "the first translation marker ends the source";
}

TEST(PromptContext, everyUpdateRaisesTheVersionAndSnapshotsAreConsistent) {
    PromptContext ctx;
    EXPECT_EQ(ctx.version(), 0);
    ctx.setPersona(TranslationPersona::standard); // same value still counts
    ctx.setGlossary({});
    ctx.setPersona(TranslationPersona::casual);
    EXPECT_EQ(ctx.version(), 3);
    ctx.update(TranslationPersona::academic, {{"a", "b"}});
    EXPECT_EQ(ctx.version(), 4);
    auto snap = ctx.snapshot();
    EXPECT_EQ(snap.persona, TranslationPersona::academic);
    EXPECT_EQ(snap.glossary, (std::vector<GlossaryPair>{{"a", "b"}}));
}

TEST(TranslationPersona, rawValuesRoundTripAndUnknownIsAbsent) {
    for (auto p : allTranslationPersonas)
        EXPECT_EQ(translationPersonaFromRaw(toRaw(p)), p);
    EXPECT_EQ(translationPersonaFromRaw("Formal"), std::nullopt);
    EXPECT_EQ(label(TranslationPersona::concise), "简练去客套");
    EXPECT_FALSE(instruction(TranslationPersona::standard).has_value());
}
