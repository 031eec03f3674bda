#include "core/Base/OutsideText.hpp"
#include "core/Base/UnicodeText.hpp"
#include "tests/support/MalformedUTF8.hpp"

#include <gtest/gtest.h>

using namespace quillora::unicode;

TEST(OutsideText, everyClusterIsCutToTheBoundAndTheRestOfTheTextStays) {
    std::string marks;
    for (int i = 0; i < 100000; ++i)
        marks += "\u0301";
    std::string thirty;
    for (int i = 0; i < 30; ++i)
        thirty += "\u0301";
    const std::string family = "👨\u200D👩\u200D👧\u200D👦"; // seven code points
    struct Case {
        std::string text, bounded;
    };
    const std::string cut = "\u200B"; // a break of its own after what is kept
    std::string prefixes, hangul;
    for (int i = 0; i < 40; ++i) {
        prefixes += "\u0600"; // a prefixed concatenation mark joins what follows it
        hangul += "\u1100";   // a leading jamo joins the next one
    }
    const std::vector<Case> cases = {
        {"plain text 中文", "plain text 中文"},
        {family + " e" + thirty, family + " e" + thirty}, // within the bound: untouched
        {"a" + marks + "b", "a" + thirty + "\u0301" + cut + "b"},
        {"x" + marks + " 中" + marks + "!",
         "x" + thirty + "\u0301" + cut + " 中" + thirty + "\u0301" + cut + "!"},
        {marks, thirty + "\u0301\u0301" + cut}, // no base: the marks are still one cluster
        {"e" + marks + "\xFF", "e" + thirty + "\u0301" + cut + "\xFF"}, // a bad byte stays
        // What is kept of one cluster must not join the next into one cluster again.
        {prefixes + "a" + prefixes + "b",
         prefixes.substr(0, 32 * 2) + cut + prefixes.substr(0, 32 * 2) + cut},
        {hangul + hangul, hangul.substr(0, 32 * 3) + cut},
        {hangul + "a" + hangul,
         hangul.substr(0, 32 * 3) + cut + "a" + hangul.substr(0, 32 * 3) + cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bounded.substr(0, 40));
        const std::string out = boundedClusters(c.text, 32);
        EXPECT_EQ(out, c.bounded);
        EXPECT_EQ(boundedClusters(out, 32), out) << "bounding twice changes nothing more";
        for (const std::string& cluster : graphemes(out))
            EXPECT_LE(codepoints(cluster).size(), 32u);
    }
}

TEST(OutsideText, eachMalformedSequenceReadsAsReplacementsAndTheTextAfterItStays) {
    for (const auto& c : quillora::test::malformedUTF8()) {
        SCOPED_TRACE(c.what);
        const std::string text = "前" + c.bytes + "后 after";
        EXPECT_FALSE(isValidUTF8(text));
        const std::string decoded = lossyUTF8(text);
        EXPECT_EQ(decoded, "前" + c.decoded + "后 after");
        EXPECT_TRUE(isValidUTF8(decoded));
        EXPECT_EQ(terminalSafe(text), decoded);
    }
}

TEST(OutsideText, controlCharactersReachATerminalOnlyAsVisibleEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain\ttext\n中文", "plain\ttext\n中文"},
        {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"over\rwritten", "over\\x0dwritten"},
        {"del\x7f and C1 \u009b", "del\\x7f and C1 \\x9b"},
        {"bad \xFF byte", "bad \uFFFD byte"},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(terminalSafe(text), shown) << text;
}
