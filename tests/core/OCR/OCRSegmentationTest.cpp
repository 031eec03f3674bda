#include "core/OCR/OCRSegmentation.hpp"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

constexpr double f = OCRSegmentation::paragraphGapFactor;

// A line whose box has its top edge at `top` (normalised, y upward) and the given height.
OCRLine line(std::string text, double top, double height = 0.02, double x = 0.1) {
    OCRLine l;
    l.text = std::move(text);
    l.box = Rect(x, top - height, 0.6, height);
    l.confidence = 0.9;
    return l;
}

using Groups = std::vector<std::vector<int>>;

} // namespace

TEST(OCRSegmentation, groupsLinesIntoParagraphsByVerticalGap) {
    struct Case {
        const char* name;
        std::vector<OCRLine> lines;
        Groups expected;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"one line", {line("a", 0.5)}, {{0}}},
        {"gap 0.01 within 0.018", {line("a", 0.90), line("b", 0.87)}, {{0, 1}}},
        {"gap 0.03 beyond 0.018", {line("a", 0.90), line("b", 0.85)}, {{0}, {1}}},
        {"given bottom-up, read top-down", {line("b", 0.87), line("a", 0.90)}, {{1, 0}}},
        {"bottom-up, two paragraphs",
         {line("c", 0.40), line("b", 0.87), line("a", 0.90)},
         {{2, 1}, {0}}},
        {"overlapping boxes never split", {line("a", 0.90, 0.05), line("b", 0.88, 0.05)}, {{0, 1}}},
        {"equal tops keep input order, x ignored",
         {line("right", 0.5, 0.02, 0.7), line("left", 0.5, 0.02, 0.0)},
         {{0, 1}}},
        {"zero height: gap 0.0001 splits", {line("a", 0.90), line("b", 0.8799, 0.0)}, {{0}, {1}}},
        {"zero height: gap 0.00008 joins", {line("a", 0.90), line("b", 0.87992, 0.0)}, {{0, 1}}},
        // The threshold is the height of the lower line, not of the one above it.
        {"tall above, short below", {line("a", 0.90, 0.10), line("b", 0.78, 0.01)}, {{0}, {1}}},
        {"short above, tall below", {line("a", 0.90, 0.01), line("b", 0.87, 0.10)}, {{0, 1}}},
        // Each line is compared with the one just above it, not with the paragraph's first.
        {"chain of close lines",
         {line("a", 0.90), line("b", 0.87), line("c", 0.84), line("d", 0.81)},
         {{0, 1, 2, 3}}},
        {"three paragraphs",
         {line("p3", 0.20), line("p1a", 0.90), line("p2", 0.60), line("p1b", 0.87)},
         {{1, 3}, {2}, {0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OCRSegmentation::paragraphIndexGroups(c.lines, f), c.expected) << c.name;
}

TEST(OCRSegmentation, gapEqualToTheThresholdJoinsAndTheFactorIsHonoured) {
    // Values exact in binary: height 0.25, gap 0.125, factor 0.5.
    const std::vector<OCRLine> atThreshold = {line("a", 0.75, 0.25), line("b", 0.375, 0.25)};
    EXPECT_EQ(OCRSegmentation::paragraphIndexGroups(atThreshold, 0.5), (Groups{{0, 1}}));
    EXPECT_EQ(OCRSegmentation::paragraphIndexGroups(atThreshold, 0.49), (Groups{{0}, {1}}));
    EXPECT_EQ(OCRSegmentation::paragraphIndexGroups(atThreshold, 0.9), (Groups{{0, 1}}));
}

TEST(OCRSegmentation, boxWithNegativeHeightCountsAsTheAreaItCovers) {
    OCRLine flipped = line("b", 0.85);
    flipped.box = Rect(0.1, 0.85, 0.6, -0.02); // top 0.85, bottom 0.83
    EXPECT_EQ(OCRSegmentation::paragraphIndexGroups(std::vector{line("a", 0.90), flipped}, f),
              (Groups{{0}, {1}}));
    flipped.box = Rect(0.1, 0.87, 0.6, -0.02);
    EXPECT_EQ(OCRSegmentation::paragraphIndexGroups(std::vector{flipped, line("a", 0.90)}, f),
              (Groups{{1, 0}}));
}

TEST(OCRSegmentation, assemblesParagraphTextWithCJKAwareJoining) {
    struct Case {
        std::vector<OCRLine> lines;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{line("Hello", 0.90), line("world", 0.87)}, "Hello world"},
        {{line("Hello", 0.90), line("world", 0.85)}, "Hello\n\nworld"},
        {{line("world", 0.85), line("Hello", 0.90)}, "Hello\n\nworld"},
        {{line("你好", 0.90), line("世界", 0.87)}, "你好世界"},
        {{line("第一段", 0.90), line("第二段", 0.50)}, "第一段\n\n第二段"},
        {{line("Hello", 0.90), line("世界", 0.87)}, "Hello世界"},
        // Once CJK text is in the paragraph, no later line gets a space.
        {{line("你好", 0.90), line("world", 0.87)}, "你好world"},
        {{line("价格", 0.90), line("is", 0.87), line("low", 0.84)}, "价格islow"},
        {{line("Hello", 0.90), line("こんにちは", 0.87), line("world", 0.84)},
         "Helloこんにちはworld"},
        // Each paragraph decides for itself.
        {{line("中文", 0.90), line("Hello", 0.50), line("world", 0.47)}, "中文\n\nHello world"},
        // Nothing is trimmed and empty lines take part.
        {{line(" Hello ", 0.90), line("", 0.87), line("world", 0.84)}, " Hello   world"},
        {{line("", 0.90)}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OCRSegmentation::assemble(c.lines, f), c.expected) << c.expected;
}

TEST(OCRSegmentation, plainTextAssemblesWithTheSharedGapFactor) {
    OCRResult result;
    result.engine = "tesseract";
    result.imageSize = {800, 600};
    // Gap 0.017: within 0.9 × 0.02, beyond 0.8 × 0.02.
    result.lines = {line("one", 0.90), line("two", 0.863)};
    EXPECT_EQ(result.plainText(), "one two");
    // Gap 0.03: beyond 0.9 × 0.02, within 1.5 × 0.02.
    result.lines = {line("one", 0.90), line("two", 0.85)};
    EXPECT_EQ(result.plainText(), "one\n\ntwo");
    result.lines.clear();
    EXPECT_EQ(result.plainText(), "");
}

TEST(OCRSegmentation, structuredLayoutIsOneRegionOfNumberedParagraphs) {
    EXPECT_TRUE(OCRSegmentation::assembleStructured({}, f).empty());

    EXPECT_EQ(OCRSegmentation::assembleStructured(std::vector{line("a", 0.5)}, f),
              (std::vector<OCRRegion>{{"r0", 0, {{"p0", {0}}}}}));

    // Given bottom-up: indices refer to the input positions, paragraphs run top-down.
    const std::vector<OCRLine> lines = {line("c", 0.30), line("b", 0.60), line("a", 0.63)};
    EXPECT_EQ(OCRSegmentation::assembleStructured(lines, f),
              (std::vector<OCRRegion>{{"r0", 0, {{"p0", {2, 1}}, {"p1", {0}}}}}));

    std::vector<OCRLine> many;
    for (int i = 0; i < 12; ++i)
        many.push_back(line("x", 0.95 - i * 0.08));
    const auto regions = OCRSegmentation::assembleStructured(many, f);
    ASSERT_EQ(regions.size(), 1u);
    ASSERT_EQ(regions[0].paragraphs.size(), 12u);
    EXPECT_EQ(regions[0].paragraphs[10].paragraphId, "p10");
    EXPECT_EQ(regions[0].paragraphs[11].lineIndices, std::vector<int>{11});
}

TEST(OCRSegmentation, joinLines) {
    using L = std::vector<std::string>;
    EXPECT_EQ(OCRSegmentation::joinLines(L{}), "");
    EXPECT_EQ(OCRSegmentation::joinLines(L{" only "}), " only ");
    EXPECT_EQ(OCRSegmentation::joinLines(L{"a", "b", "c"}), "a b c");
    EXPECT_EQ(OCRSegmentation::joinLines(L{"한국", "어"}), "한국어");
    EXPECT_EQ(OCRSegmentation::joinLines(L{"Hello,", "。"}), "Hello, 。"); // punctuation is not CJK
}

TEST(OCRSegmentation, containsCJKByScalarRange) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"", false},
        {"plain ASCII", false},
        {"汉字", true},
        {"mixed 字 text", true},
        {"ひらがな", true},
        {"カタカナ", true},
        {"한국어", true},
        {"\u3400", true},                          // first of Extension A
        {"\u4DBF", true},                          // last of Extension A
        {"\u4E00", true},                          // first unified ideograph
        {"\u9FFF", true},                          // last of the unified block
        {"\uA000", false},                         // Yi, just after
        {"\u3040", true},                          // first of the kana blocks
        {"\u30FF", true},                          // last of Katakana
        {"\u3100", false},                         // Bopomofo
        {"\uAC00", true},                          // first Hangul syllable
        {"\uD7AF", true},                          // end of the range
        {"\uD7B0", false},                         // Hangul Jamo Extended-B
        {"\u3000\u3002\u300C\u300D\u303F", false}, // CJK punctuation alone
        {"\uFF01\uFF0C\uFF1F\uFF71", false},       // full-width forms, half-width katakana
        {"\U00020000", false},                     // supplementary ideograph plane
        {"\xE4\xB8", false},                       // a truncated 中
        {"\xFF\xE4\xB8\xAD", true},                // 中 after an invalid byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(OCRSegmentation::containsCJK(c.text), c.expected) << c.text;
}

TEST(OCRResult, comparesFieldByField) {
    OCRLine a = line("a", 0.5);
    OCRLine b = a;
    EXPECT_EQ(a, b);
    b.quad = std::vector<Point>{{0.1, 0.5}, {0.7, 0.5}, {0.7, 0.48}, {0.1, 0.48}};
    EXPECT_NE(a, b);
    b = a;
    b.language = "en";
    EXPECT_NE(a, b);

    OCRResult r1{{100, 50}, {a}, std::nullopt, "tesseract"};
    OCRResult r2 = r1;
    EXPECT_EQ(r1, r2);
    r2.regions = std::vector<OCRRegion>{};
    EXPECT_NE(r1, r2) << "an empty layout differs from no layout";
}
