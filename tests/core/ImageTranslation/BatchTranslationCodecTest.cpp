/*
 * Checks the two ends of batch translation: turning recognised lines into text blocks, and
 * carrying several texts through one numbered list and back. Decoding has to cope with loosely
 * formatted replies, so its table pairs raw replies with the texts they must give, or with no
 * result. The block tests cover input with a paragraph layout and input without one.
 */
#include "core/ImageTranslation/BatchTranslationCodec.hpp"
#include "core/ImageTranslation/ImageTranslateRegionBuilder.hpp"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

using Texts = std::vector<std::string>;

OCRLine line(std::string text, Rect box, double confidence = 0.9) {
    OCRLine l;
    l.text = std::move(text);
    l.box = box;
    l.confidence = confidence;
    return l;
}

// Union boxes come from adding and subtracting edges, such as 0.85 - 0.72 for the height 0.13, so
// exact equality in doubles cannot be expected.
void expectNear(const Rect& actual, const Rect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
    EXPECT_NEAR(actual.width, expected.width, 1e-12);
    EXPECT_NEAR(actual.height, expected.height, 1e-12);
}

} // namespace

TEST(BatchTranslationCodec, encodesNumberedLinesWithLineFeedsMadeSpaces) {
    EXPECT_EQ(BatchTranslationCodec::encode({}), "");
    // A line feed separates entries, so one inside a text has to become a space or decoding would
    // see an extra line. The carriage return stays.
    EXPECT_EQ(BatchTranslationCodec::encode({"Hello", "two\nlines\r"}), "1. Hello\n2. two lines\r");
}

TEST(BatchTranslationCodec, decodesNumberedRepliesWithGapsDuplicatesAndStrayLines) {
    struct Case {
        const char* name;
        std::string reply;
        int count;
        std::optional<Texts> expected;
    };
    // A reply gives a result only if every entry from 1 to count ends up with text. In the gap
    // case 3 lies beyond the count of 2, so its line joins entry 1 and entry 2 stays missing: no
    // result at all, not a partial one. A terminator right after the number is enough without a
    // space, which is why 2.5 gives entry 2 the text 5.
    const std::vector<Case> cases = {
        {"full stop and parenthesis", "1. 你好\n2) 世界", 2, Texts{"你好", "世界"}},
        {"ideographic comma, full-width colon", "1、你好\n2：世界", 2, Texts{"你好", "世界"}},
        {"every terminator", "1.a\n2)b\n3、c\n4。d\n5:e\n6：f\n7）g\n8．h", 8,
         Texts{"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"full-width digit continues the entry", "1. 你好\n２. 世界\n2. 再见", 2,
         Texts{"你好 ２. 世界", "再见"}},
        {"remark before the list is dropped", "Here is the translation:\n1. a\n2. b", 2,
         Texts{"a", "b"}},
        {"unnumbered line continues entry 1", "1. a\nmore\n2. b", 2, Texts{"a more", "b"}},
        {"gap: entry 2 missing, entry 3 appended to 1", "1. a\n3. c", 2, std::nullopt},
        {"duplicate entry joins", "1. a\n1. again\n2. b", 2, Texts{"a again", "b"}},
        {"five digits are no number", "1. a\n12345. x\n2. b", 2, Texts{"a 12345. x", "b"}},
        {"a price reads as entry 2", "1. a\n2.5", 2, Texts{"a", "5"}},
        {"count 0", "1. a", 0, std::nullopt},
        {"bare number is not numbered", "1. a\n2\n2. b", 2, Texts{"a 2", "b"}},
        {"number then space is not numbered", "1. a\n2 b", 2, std::nullopt},
        {"empty entry filled by a continuation", "1. a\n2.\nfilled", 2, Texts{"a", "filled"}},
        {"empty entry stays empty", "1. a\n2.", 2, std::nullopt},
        {"never numbered", "你好世界", 1, std::nullopt},
        {"outer spaces and tabs trimmed, blank lines skipped", "\t1.  a \t\n\n  \n2.\tb  ", 2,
         Texts{"a", "b"}},
        // A CR LF pair is one character, not a line feed: the reply stays one line and the
        // caller translates block by block.
        {"CR LF line ends do not split", "1. 你好\r\n2. 世界\r\n", 2, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BatchTranslationCodec::decode(c.reply, c.count), c.expected) << c.name;
}

TEST(BatchTranslationCodec, anEncodedBatchDecodesBackToItsTexts) {
    const Texts texts = {"Open file", "  Save\tas ", "two\nlines", "合并 单元格"};
    // The round trip is not exact: outer spaces are trimmed and the line feed comes back as a
    // space, while the inner tab survives.
    EXPECT_EQ(BatchTranslationCodec::decode(BatchTranslationCodec::encode(texts), 4),
              (Texts{"Open file", "Save\tas", "two lines", "合并 单元格"}));
}

TEST(ImageTranslateRegionBuilder, buildsOneBlockPerParagraphOfTheLayout) {
    OCRResult result;
    result.lines = {line("Hello", {0.1, 0.80, 0.3, 0.05}, 0.9),
                    line("world", {0.1, 0.72, 0.4, 0.07}, 0.6),
                    line("Second", {0.1, 0.30, 0.2, 0.04}, 0.8), line("   ", {0, 0, 0.1, 0.1})};
    result.regions = std::vector<OCRRegion>{
        {"r0", 0, {{"p0", {0, 1}}, {"p1", {2}}, {"bad", {7, -1}}, {"blank", {3}}}}};
    const auto blocks = ImageTranslateRegionBuilder::segments(result);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text, "Hello world");
    // y points up, so Hello lies above world: the union runs from 0.72 to 0.80 + 0.05 = 0.85 and
    // takes the larger width, 0.4. The confidence is the lower of the two, not their mean of 0.75.
    expectNear(blocks[0].box, Rect(0.1, 0.72, 0.4, 0.13));
    EXPECT_DOUBLE_EQ(blocks[0].confidence, 0.6);
    EXPECT_DOUBLE_EQ(blocks[0].lineHeight, 0.07); // upper median of two
    EXPECT_EQ(blocks[1].text, "Second");

    // A layout whose paragraphs all give nothing gives no block, though lines exist.
    result.regions = std::vector<OCRRegion>{{"r0", 0, {{"bad", {9}}, {"blank", {3}}}}};
    EXPECT_TRUE(ImageTranslateRegionBuilder::segments(result).empty());
}

TEST(ImageTranslateRegionBuilder, withoutLayoutEveryNonBlankLineIsABlockKeptUntrimmed) {
    OCRResult result;
    result.lines = {line("   ", {0, 0, 1, 0.1}), line(" Menu ", {0.2, 0.5, 0.3, 0.1}, 0.7)};
    result.regions = std::vector<OCRRegion>{}; // empty layout: lines are used
    const auto blocks = ImageTranslateRegionBuilder::segments(result);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, " Menu ");
    EXPECT_EQ(blocks[0].box, Rect(0.2, 0.5, 0.3, 0.1));
    EXPECT_DOUBLE_EQ(blocks[0].confidence, 0.7);
    EXPECT_DOUBLE_EQ(blocks[0].lineHeight, 0.1);
    // Empty input gives zero values rather than an error, and the median does not need sorted
    // input.
    EXPECT_EQ(ImageTranslateRegionBuilder::unionBox({}), Rect());
    EXPECT_DOUBLE_EQ(ImageTranslateRegionBuilder::medianLineHeight({3, 1, 2}), 2);
    EXPECT_DOUBLE_EQ(ImageTranslateRegionBuilder::medianLineHeight({}), 0);
}
