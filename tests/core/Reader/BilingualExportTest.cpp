/*
 * Compares complete export strings with what a list of items should give, where an item is a
 * source segment with an optional translation. Markdown output runs from title and source line
 * through the blocks to a footer, while plain text has the same blocks without marks or footer.
 * Because whole strings are compared, blank lines and the single final line feed are part of what
 * is fixed here.
 */
#include "core/Reader/BilingualExport.hpp"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using BilingualMarkdown::Item;
using BilingualMarkdown::Style;
using Kind = ReaderSegment::Kind;

Item item(std::int64_t id, Kind kind, std::string text,
          std::optional<std::string> translation = std::nullopt) {
    return {{id, kind, std::move(text)}, std::move(translation)};
}

// The code item has no translation, so it shows what each style does when there is nothing to put
// beside or in place of the original.
const std::vector<Item> demo = {
    item(0, Kind::heading(2), "Intro", "简介"),
    item(1, Kind::paragraph(), "Hello.", "你好。"),
    item(2, Kind::code(), "x = 1"),
};

TEST(BilingualExport, markdownAndPlainTextOfATitledDocumentInBothStyles) {
    // The original keeps its heading marks and the translation follows as a quote. The footer "F"
    // is set in italics below a rule.
    EXPECT_EQ(BilingualMarkdown::render("Demo", std::nullopt, demo, Style::bilingual, "F"),
              "# Demo\n\n## Intro\n\n> 简介\n\nHello.\n\n> 你好。\n\n```\nx = 1\n```\n\n"
              "---\n\n*F*\n");
    // Here the translation takes the original's place and its marks, so the level 2 heading
    // becomes "## 简介". Code without a translation falls back to its original.
    EXPECT_EQ(BilingualMarkdown::render("Demo", std::nullopt, demo, Style::translationOnly, "F"),
              "# Demo\n\n## 简介\n\n你好。\n\n```\nx = 1\n```\n\n---\n\n*F*\n");
    // In plain text a translation sits on the line right below its original, and a blank line
    // separates the blocks.
    EXPECT_EQ(BilingualPlainText::render("Demo", demo, Style::bilingual),
              "Demo\n\nIntro\n简介\n\nHello.\n你好。\n\nx = 1\n");
    EXPECT_EQ(BilingualPlainText::render("Demo", demo, Style::translationOnly),
              "Demo\n\n简介\n\n你好。\n\nx = 1\n");
    EXPECT_EQ(BilingualMarkdown::render("Demo", "https://example.com/a?b=c", {}, Style::bilingual,
                                        std::nullopt),
              "# Demo\n\n> 来源：https://example.com/a?b=c\n");
}

TEST(BilingualExport, blankTranslationsCountAsMissingAndCodeIsNeverTranslated) {
    // The first translation is only white space, including the ideographic space U+3000, so
    // trimming ASCII blanks alone would not find it empty. The second must be ignored because its
    // item is code, and the third must lose its outer blanks.
    const std::vector<Item> items = {
        item(0, Kind::paragraph(), "Kept.", " \n\u3000\t"),
        item(1, Kind::code(), "let a = 1", "不该出现"),
        item(2, Kind::paragraph(), "Trimmed.", "\n  修剪过。 \n"),
    };
    // An empty footer leaves out the rule as well, just as an absent one does in the next call,
    // where the empty title likewise gives no heading.
    EXPECT_EQ(BilingualMarkdown::render(std::nullopt, std::nullopt, items, Style::bilingual, ""),
              "Kept.\n\n```\nlet a = 1\n```\n\nTrimmed.\n\n> 修剪过。\n");
    EXPECT_EQ(
        BilingualMarkdown::render("", std::nullopt, items, Style::translationOnly, std::nullopt),
        "Kept.\n\n```\nlet a = 1\n```\n\n修剪过。\n");
    EXPECT_EQ(BilingualPlainText::render(std::nullopt, items, Style::bilingual),
              "Kept.\n\nlet a = 1\n\nTrimmed.\n修剪过。\n");
    EXPECT_EQ(BilingualPlainText::render(std::nullopt, items, Style::translationOnly),
              "Kept.\n\nlet a = 1\n\n修剪过。\n");
    // Nothing at all is one line feed.
    EXPECT_EQ(BilingualMarkdown::render(std::nullopt, std::nullopt, {}, Style::bilingual, ""),
              "\n");
}

TEST(BilingualExport, markdownStructureOfEachKind) {
    struct Case {
        const char* name;
        Kind kind;
        std::string text;
        std::string markdown;
    };
    // Heading levels are held between 1 and 6. A code fence has at least three backticks and is
    // longer than the longest run inside: five in the text call for six, and the later single one
    // changes nothing.
    const std::vector<Case> cases = {
        {"level 9 heading is clamped to six marks", Kind::heading(9), "Deep", "###### Deep"},
        {"level 0 heading gets one mark", Kind::heading(0), "Top", "# Top"},
        {"list item with its marker", Kind::listItem(), "- apples", "- apples"},
        {"numbered list item", Kind::listItem(), "2. pears", "2. pears"},
        {"list item from HTML without marker", Kind::listItem(), "apples", "- apples"},
        {"two-line quote", Kind::quote(), "one\ntwo", "> one\n> two"},
        {"empty line inside a quote keeps its marker", Kind::quote(), "a\n\nb", "> a\n> \n> b"},
        {"code without backticks", Kind::code(), "x", "```\nx\n```"},
        {"code holding five backticks", Kind::code(), "a `````b` c", "``````\na `````b` c\n``````"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BilingualMarkdown::structured(c.kind, c.text), c.markdown) << c.name;

    // Translation-only Markdown decides the marker on the translated text.
    EXPECT_EQ(BilingualMarkdown::render(std::nullopt, std::nullopt,
                                        {item(0, Kind::listItem(), "- apples", "苹果")},
                                        Style::translationOnly, std::nullopt),
              "- 苹果\n");
    // A bilingual translation is always quoted, line by line, whatever the kind.
    EXPECT_EQ(BilingualMarkdown::render(std::nullopt, std::nullopt,
                                        {item(0, Kind::quote(), "A\nB", "甲\n乙")},
                                        Style::bilingual, std::nullopt),
              "> A\n> B\n\n> 甲\n> 乙\n");
}

} // namespace
} // namespace quillora
