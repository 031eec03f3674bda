/*
 * Pins the exact wording and layout of translation prompts and the state that feeds them.
 * TranslationPrompt::build joins the system text for a persona, an optional glossary and the
 * marked source text, and extractSource reads the source back out of such a prompt. PromptContext
 * keeps persona and glossary under a version number, and its shared instance supplies the glossary
 * of cloudSystemPrompt. A size limit on the glossary holds on both routes. Tests that change the
 * shared instance have to reset it.
 */
#include "core/LLM/TranslationPrompt.hpp"
#include "core/Engines/ChatStreaming.hpp"
#include "core/LLM/GlossaryLimit.hpp"
#include "core/LLM/PromptContext.hpp"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

using namespace quillora;

namespace {
// The system text for target "en" with no style line. It has no newline at the end, so the
// expectations below supply their own separators.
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
    // The source contains the translation marker in the middle of a line. Without a blank line
    // before it, it must not end the source when the text is extracted again.
    TranslationRequest req{"Hello [译文] world\nline two", "auto", "en", std::nullopt};
    // The second pair has an empty source side and is still rendered, as " => 空"; build does not
    // drop it.
    std::vector<GlossaryPair> glossary{{"Quillora", "翎澜"}, {"", "空"}};
    std::string p = TranslationPrompt::build(req, glossary, TranslationPersona::formal);
    EXPECT_EQ(p, TranslationPrompt::system("en", TranslationPersona::formal) +
                     "\n\n[术语表]（必须严格遵守以下对照）\nQuillora => 翎澜\n => 空\n\n[原文]\n" +
                     req.text + "\n\n[译文]\n");
    EXPECT_EQ(TranslationPrompt::extractSource(p), req.text);

    // With an empty glossary the heading goes too, so the source marker directly follows the
    // system text.
    std::string plain = TranslationPrompt::build(req, {}, TranslationPersona::standard);
    EXPECT_EQ(plain, baseStandard + "\n\n[原文]\n" + req.text + "\n\n[译文]\n");
}

TEST(TranslationPrompt, extractSourceEdgeCases) {
    // Absent and empty are different answers: a missing marker gives nullopt, while both markers
    // with nothing between them give an empty string.
    EXPECT_EQ(TranslationPrompt::extractSource("no markers"), std::nullopt);
    EXPECT_EQ(TranslationPrompt::extractSource("[原文]\nonly the source marker"), std::nullopt);
    EXPECT_EQ(TranslationPrompt::extractSource("[原文]\n\n\n[译文]\n"), "");
    // Here the marker follows a blank line, just as build writes it, so extraction stops there and
    // returns "before". The round trip therefore holds for sources without that sequence.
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
    // Setting persona and glossary together is one step, from version 3 to 4, where two setters
    // would take two.
    ctx.update(TranslationPersona::academic, {{"a", "b"}});
    EXPECT_EQ(ctx.version(), 4);
    auto snap = ctx.snapshot();
    EXPECT_EQ(snap.persona, TranslationPersona::academic);
    EXPECT_EQ(snap.glossary, (std::vector<GlossaryPair>{{"a", "b"}}));
}

TEST(TranslationPersona, rawValuesRoundTripAndUnknownIsAbsent) {
    for (auto p : allTranslationPersonas)
        EXPECT_EQ(translationPersonaFromRaw(toRaw(p)), p);
    // Raw values are matched with their case, so a capital letter makes this one unknown.
    EXPECT_EQ(translationPersonaFromRaw("Formal"), std::nullopt);
    EXPECT_EQ(label(TranslationPersona::concise), "简练去客套");
    EXPECT_FALSE(instruction(TranslationPersona::standard).has_value());
}

// However large a glossary is handed in, a prompt carries its leading pairs within the limit
// and no more: the prompt context keeps only those, and both prompt texts render only those.
TEST(TranslationPrompt, aGlossaryBeyondTheLimitReachesPromptsOnlyAsFarAsItFits) {
    // Pairs of 32 bytes with their line: 1024 fill the limit.
    std::vector<GlossaryPair> glossary;
    // A line is "t0000" (5 bytes), " => " (4), 22 times x and a newline, 32 bytes in all. 3000
    // pairs make 96000 bytes, far past the limit.
    for (int i = 0; i < 3000; ++i) {
        char source[8];
        std::snprintf(source, sizeof source, "t%04d", i);
        glossary.push_back({source, std::string(22, 'x')});
    }
    const std::size_t fit = GlossaryLimit::maxBytes / 32;
    // A rendered pair contains one ">" in its arrow, and neither the pairs nor the other prompt
    // text contain another, so counting that character counts pairs.
    const auto lines = [](const std::string& text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '>'));
    };

    TranslationRequest req{"text", "auto", "en", std::nullopt};
    const std::string prompt =
        TranslationPrompt::build(req, glossary, TranslationPersona::standard);
    EXPECT_EQ(lines(prompt), fit);
    EXPECT_NE(prompt.find("t1023 => "), std::string::npos);
    EXPECT_EQ(prompt.find("t1024 => "), std::string::npos);
    EXPECT_EQ(TranslationPrompt::extractSource(prompt), "text");
    // A first pair larger than the limit leaves the glossary section out altogether.
    EXPECT_EQ(TranslationPrompt::build(req, {{std::string(GlossaryLimit::maxBytes, 'a'), "b"}},
                                       TranslationPersona::standard),
              TranslationPrompt::build(req, {}, TranslationPersona::standard));

    PromptContext ctx;
    ctx.setGlossary(glossary);
    EXPECT_EQ(ctx.snapshot().glossary.size(), fit);
    ctx.update(TranslationPersona::standard, glossary);
    // The kept pairs are the leading ones in their given order, through update as well as through
    // setGlossary.
    EXPECT_EQ(ctx.snapshot().glossary,
              std::vector<GlossaryPair>(glossary.begin(), glossary.begin() + fit));

    auto& shared = PromptContext::shared();
    shared.update(TranslationPersona::standard, glossary);
    EXPECT_EQ(lines(cloudSystemPrompt("zh-Hans")), fit);
    // The shared instance outlives this test; emptying it keeps the large glossary out of later
    // tests in the same process.
    shared.update(TranslationPersona::standard, {});
}
