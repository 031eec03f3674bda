#include "core/Base/UnicodeText.hpp"

#include <gtest/gtest.h>

using namespace quillora::unicode;

TEST(UnicodeText, trimsWhitespaceAndNewlinesOnlyAtTheEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  hello \n", "hello"},
        {"\t\r\n你好，世界\u3000", "你好，世界"}, // ideographic space
        {"\u00A0\u2028text\u2029\u0085", "text"}, // no-break space, line/para separators, NEL
        {"\u200Bzero-width\u200B", "\u200Bzero-width\u200B"}, // U+200B is not white space
        {"a  b", "a  b"},
        {" \n\t ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(trimmed(in), out) << in;
    EXPECT_TRUE(isBlank(" \u3000\n"));
    EXPECT_TRUE(isBlank(""));
    EXPECT_FALSE(isBlank(" x "));
}

TEST(UnicodeText, trimsHorizontalSpaceByWholeCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \t padded\t ", "padded"},
        {"\u3000全角\u00A0", "全角"},
        {"\nline\n", "\nline\n"}, // line breaks are not horizontal space
        {" \u0301x", " \u0301x"}, // a space carrying an accent is a character of its own
        {"  \u0301x", " \u0301x"},
        {"x \u0301 ", "x \u0301"},
        {"x\u0600 ", "x\u0600 "}, // a prepended mark holds on to the space after it
        {"\t", ""},
        {"", ""},
        {"\xFF ", "\xFF"}, // invalid bytes are kept, never misread as space
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(trimmedHorizontally(in), out) << in;
}

TEST(UnicodeText, countsAndSplitsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"abc", 3},
        {"机器翻译", 4},
        {"e\u0301", 1},                                    // e + combining acute
        {"\U0001F1E8\U0001F1F3", 1},                       // flag: two regional indicators
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1}, // family ZWJ sequence
        {"\r\n", 1},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;

    auto parts = graphemes("a\U0001F1E8\U0001F1F3e\u0301中");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1], "\U0001F1E8\U0001F1F3");
    EXPECT_EQ(parts[2], "e\u0301");
    EXPECT_EQ(graphemePrefix("e\u0301xyz", 2), "e\u0301x");
    EXPECT_EQ(graphemePrefix("ab", 10), "ab");
}

TEST(UnicodeText, normalisesAndFoldsCase) {
    EXPECT_EQ(nfc("e\u0301"), "\u00E9");
    EXPECT_EQ(nfc("\u00E9"), "\u00E9");
    EXPECT_EQ(caseFolded("Straße"), caseFolded("STRASSE"));
    EXPECT_EQ(caseFolded("ΣΊΣΥΦΟΣ"), caseFolded("σίσυφος"));
    EXPECT_EQ(lowercased("İstanbul HELLO"), "i\u0307stanbul hello"); // root locale, not Turkish
}

TEST(UnicodeText, invalidBytesBecomeReplacementCharacters) {
    const std::string bad = "ok\xFF\xC3";
    EXPECT_FALSE(isValidUTF8(bad));
    EXPECT_TRUE(isValidUTF8("中文 ok"));
    EXPECT_EQ(lossyUTF8(bad), "ok\uFFFD\uFFFD");
    EXPECT_EQ(trimmed(" \xFF "), "\xFF") << "trimming keeps the inner bytes as they were";
    EXPECT_EQ(graphemeCount(bad), 4u);
    EXPECT_EQ(fromCodepoints(codepoints("a中\U0001F600")), "a中\U0001F600");
}
