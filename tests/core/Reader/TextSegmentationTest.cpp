/*
 * Checks how plain or Markdown-like text becomes reader segments: which lines form headings,
 * quotes, list items, code and paragraphs, how wrapped lines are joined, and where long blocks are
 * cut. Lengths are counted in user-perceived characters, and joining the pieces of a cut text must
 * give back the input exactly. The cutting rules are tested twice: by examples worked out by hand,
 * and by comparing splitLongText with referenceSplit, a slower statement of the same rules, on
 * thousands of generated texts. A change to the rules must be made in both places.
 */
#include "core/Reader/TextSegmentation.hpp"
#include "core/Base/UnicodeText.hpp"
#include "core/Reader/ReaderLayout.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdint>

#include <string>
#include <vector>

namespace quillora {
namespace {

using Kind = ReaderSegment::Kind;
namespace TS = TextSegmentation;

struct Expected {
    Kind kind;
    std::string text;
};

// Ids must run from 0 without gaps. The size check is an ASSERT, which leaves this helper before
// the loop could index past the end; the calling test then goes on with its next input.
void expectSegments(const std::string& input, const std::vector<Expected>& expected) {
    const auto segments = TS::segments(input);
    ASSERT_EQ(segments.size(), expected.size()) << "input: " << input;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(segments[i].id, static_cast<std::int64_t>(i)) << input;
        EXPECT_EQ(segments[i].kind, expected[i].kind) << input << " #" << i;
        EXPECT_EQ(segments[i].text, expected[i].text) << input << " #" << i;
    }
}

TEST(ReaderModel, kindsSegmentsAndLayouts) {
    EXPECT_TRUE((ReaderSegment{0, Kind::heading(1), "h"}.needsTranslation()));
    EXPECT_TRUE((ReaderSegment{0, Kind::quote(), "q"}.needsTranslation()));
    EXPECT_TRUE((ReaderSegment{0, Kind::listItem(), "- l"}.needsTranslation()));
    EXPECT_FALSE((ReaderSegment{0, Kind::code(), "x"}.needsTranslation()));
    EXPECT_NE(Kind::heading(2), Kind::heading(3));
    EXPECT_EQ(Kind::paragraph(), Kind::paragraph());
    EXPECT_NE((ReaderSegment{1, Kind::paragraph(), "a"}),
              (ReaderSegment{1, Kind::paragraph(), "b"}));

    EXPECT_EQ(readerLayoutFromRaw("sideBySide"), ReaderLayout::sideBySide);
    // Raw names are matched with their exact letter case, and an unknown one gives no layout.
    EXPECT_EQ(readerLayoutFromRaw("sidebyside"), std::nullopt);
    EXPECT_EQ(label(ReaderLayout::stacked), "上下对照");
    EXPECT_EQ(label(ReaderLayout::sideBySide), "左右对照");
    EXPECT_EQ(label(ReaderLayout::translationOnly), "仅译文");
}

TEST(TextSegmentation, blocksFromMarkdownLikeText) {
    expectSegments("", {});
    expectSegments(" \t\n\r\n  \n", {});
    expectSegments("# Intro\nSome text.",
                   {{Kind::heading(1), "Intro"}, {Kind::paragraph(), "Some text."}});
    expectSegments("# Intro\r\nSome text.",
                   {{Kind::heading(1), "Intro"}, {Kind::paragraph(), "Some text."}});
    expectSegments("# Intro\rSome text.",
                   {{Kind::heading(1), "Intro"}, {Kind::paragraph(), "Some text."}});
    // A heading needs a space after one to six # signs; otherwise the line stays a paragraph with
    // its signs kept.
    expectSegments("#Intro", {{Kind::paragraph(), "#Intro"}});
    expectSegments("####### x", {{Kind::paragraph(), "####### x"}});
    expectSegments("###   Deep  ", {{Kind::heading(3), "Deep"}});
    // Without any blank line a line ending a sentence closes its paragraph.
    expectSegments(
        "First sentence.\nSecond line\ncontinues",
        {{Kind::paragraph(), "First sentence."}, {Kind::paragraph(), "Second line continues"}});
    // One blank line anywhere shows that the text marks its paragraphs, so the other line breaks
    // count as mere wrapping. That is why the first sentence is joined to the next line here but
    // not in the case above.
    expectSegments("First sentence.\nSecond line\ncontinues\n\nLater.",
                   {{Kind::paragraph(), "First sentence. Second line continues"},
                    {Kind::paragraph(), "Later."}});
    expectSegments("第一行\n第二行", {{Kind::paragraph(), "第一行第二行"}});
    expectSegments("Hello\nworld", {{Kind::paragraph(), "Hello world"}});
    // The characters on both sides of the line break decide, not the language of the line: "the"
    // and "book" get a space although the line starts with Chinese.
    expectSegments("读 the\nbook", {{Kind::paragraph(), "读 the book"}});
    // Chinese on one side of the break is enough to leave the space out.
    expectSegments("English\n中文", {{Kind::paragraph(), "English中文"}});
    // Quote markers are removed, but a list item below keeps its "- ", since the marker is part of
    // what is shown.
    expectSegments("> a\n> b", {{Kind::quote(), "a b"}});
    expectSegments(">> nested", {{Kind::quote(), "nested"}});
    expectSegments("> quoted\nplain", {{Kind::quote(), "quoted"}, {Kind::paragraph(), "plain"}});
    expectSegments("- item", {{Kind::listItem(), "- item"}});
    expectSegments("-item", {{Kind::paragraph(), "-item"}});
    expectSegments(
        "intro\n- one\n- two",
        {{Kind::paragraph(), "intro"}, {Kind::listItem(), "- one"}, {Kind::listItem(), "- two"}});
    // The word after the opening fence is dropped, while the indentation of the code is kept.
    expectSegments("```demo\n  x = 1\n```", {{Kind::code(), "  x = 1"}});
    // A fence that is never closed runs to the end of the text, blank lines included.
    expectSegments("```\n  a\n\n  b", {{Kind::code(), "  a\n\n  b"}});
    expectSegments("```\n```", {});
    expectSegments(
        "text\n```\ncode\n```\nmore",
        {{Kind::paragraph(), "text"}, {Kind::code(), "code"}, {Kind::paragraph(), "more"}});
}

TEST(TextSegmentation, listItemsAndHeadingLevels) {
    struct Case {
        std::string line;
        bool listItem;
    };
    // Numbers count as list markers up to three digits, so a sentence that opens with a year such
    // as "2024. " is not an item. After "." a space is required, whereas "、" and the full-width
    // bracket do without one.
    const std::vector<Case> cases = {
        {"- item", true}, {"-item", false},   {"• 点", true},     {"· x", true},   {"* x", true},
        {"+ x", true},    {"1、第一", true},  {"12) x", true},    {"４）x", true}, {"1. x", true},
        {"123. x", true}, {"1000. x", false}, {"2024. x", false}, {"1.x", false},  {"1.", false},
        {"12", false},    {"①、x", true},     {"三、标题", true}, {"a. x", false}, {"", false},
        {"-", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TS::isListItem(c.line), c.listItem) << c.line;

    EXPECT_EQ(TS::headingLevel("# a"), 1);
    EXPECT_EQ(TS::headingLevel("###### a"), 6);
    EXPECT_EQ(TS::headingLevel("####### a"), std::nullopt);
    EXPECT_EQ(TS::headingLevel("#\ta"), std::nullopt);
    EXPECT_EQ(TS::headingLevel("###"), std::nullopt);
    EXPECT_EQ(TS::headingLevel("a #"), std::nullopt);
}

TEST(TextSegmentation, terminalPunctuationSkipsClosers) {
    // The test looks back past closing quotes and brackets to the mark before them. A trailing
    // space is not skipped, and text made only of closers has no mark to find.
    EXPECT_TRUE(TS::endsWithTerminalPunctuation("Done."));
    EXPECT_TRUE(TS::endsWithTerminalPunctuation("他说：“好。”"));
    EXPECT_TRUE(TS::endsWithTerminalPunctuation("(see below:)"));
    EXPECT_TRUE(TS::endsWithTerminalPunctuation("列表；"));
    EXPECT_FALSE(TS::endsWithTerminalPunctuation("no end"));
    EXPECT_FALSE(TS::endsWithTerminalPunctuation("ends with space. "));
    EXPECT_FALSE(TS::endsWithTerminalPunctuation("\"')"));
    EXPECT_FALSE(TS::endsWithTerminalPunctuation(""));
}

std::size_t length(const std::string& s) {
    return unicode::graphemeCount(s);
}

std::string joinedPieces(const std::vector<std::string>& pieces) {
    std::string all;
    for (const auto& p : pieces)
        all += p;
    return all;
}

TEST(TextSegmentation, longBlocksAreCutAtSentencesThenWhitespace) {
    const std::string exact(1600, 'a');
    EXPECT_EQ(TS::segments(exact).size(), 1u);
    // One character over the limit of 1600 is enough to make a second segment.
    const auto split = TS::segments(std::string(1601, 'a'));
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(length(split[0].text), 1600u);

    // No white space and no sentence end: cut at exactly the limit.
    const auto pieces = TS::splitLongText(std::string(5000, 'x'), 1600);
    // 5000 characters give three full pieces of 1600 and a rest of 200.
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(length(pieces[0]), 1600u);
    EXPECT_EQ(length(pieces[1]), 1600u);
    EXPECT_EQ(length(pieces[2]), 1600u);
    EXPECT_EQ(length(pieces[3]), 200u);

    // Code is never split.
    const auto code = TS::segments("```\n" + std::string(5000, 'c') + "\n```");
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(code[0].text.size(), 5000u);

    // Sentences of Chinese and English, packed: every piece ends at a sentence end.
    std::string prose;
    for (int i = 0; i < 120; ++i)
        prose += i % 2 ? "这是一个用来测试分段的中文句子，它足够长。"
                       : "This sentence is here to fill the page. ";
    const auto packed = TS::splitLongText(prose, 1600);
    // There must be more than one piece, or the checks on the cuts would prove nothing.
    ASSERT_GT(packed.size(), 1u);
    EXPECT_EQ(joinedPieces(packed), prose);
    for (const auto& piece : packed) {
        EXPECT_LE(length(piece), 1600u);
        // The space after an English sentence stays with its piece, so it is trimmed before the
        // last mark is looked at.
        const std::string end = unicode::trimmed(piece);
        EXPECT_TRUE(end.ends_with("。") || end.ends_with(".")) << piece.substr(piece.size() - 20);
    }

    // One sentence longer than the limit, with spaces: cut right after a space near the limit.
    std::string words;
    while (length(words) < 4000)
        words += "word" + std::to_string(length(words) % 97) + " ";
    const auto cut = TS::splitLongText(words, 1600);
    EXPECT_EQ(joinedPieces(cut), words);
    // The last piece is left out, as it holds whatever remains and may have any length up to the
    // limit.
    for (std::size_t i = 0; i + 1 < cut.size(); ++i) {
        EXPECT_LE(length(cut[i]), 1600u);
        // The look-back covers the last 200 characters before the limit and the cut falls right
        // after the space, so a piece has at least 1600 - 200 + 1 = 1401 characters.
        EXPECT_GE(length(cut[i]), 1401u);
        EXPECT_TRUE(cut[i].ends_with(" "));
    }

    // Characters, not bytes: 1 600 Han characters (4 800 bytes) are one segment.
    std::string han;
    for (int i = 0; i < 1600; ++i)
        han += "汉";
    EXPECT_EQ(TS::segments(han).size(), 1u);
}

TEST(TextSegmentation, sentenceEndsDecideWhereLongTextIsCut) {
    // Each "." ends a sentence of its own, so the packed piece ends before "Go"; a text cut
    // without sentence ends would be cut at the limit instead ("Wait...G").
    EXPECT_EQ(TS::splitLongText("Wait...Go", 8), (std::vector<std::string>{"Wait...", "Go"}));
    // "Wait…" has 5 characters and "Go" 2; together they pass the limit of 6, so the piece closes
    // after the ellipsis.
    EXPECT_EQ(TS::splitLongText("Wait…Go", 6), (std::vector<std::string>{"Wait…", "Go"}));
    // Closing quotes and the space after a sentence end stay with it.
    EXPECT_EQ(TS::splitLongText("He said “go.” Then left. ", 14),
              (std::vector<std::string>{"He said “go.” ", "Then left. "}));
    // The bracket belongs to the first sentence, which makes 3 characters; 3 + 2 is over the limit
    // of 4.
    EXPECT_EQ(TS::splitLongText("甲。」乙！", 4), (std::vector<std::string>{"甲。」", "乙！"}));
}

// The cut as a list of characters makes it plain (and took a string per character): the
// one-walk cut must give exactly its pieces.
std::vector<std::string> referenceSplit(const std::string& text, std::size_t limit) {
    const std::vector<std::string> characters = unicode::graphemes(text);
    // Text within the limit comes back whole, so empty input gives one empty piece and not an
    // empty list.
    if (characters.size() <= limit) return {text};
    const auto scalar = [&](std::size_t i) { return unicode::codepoints(characters[i]); };
    // Only a character made of a single code point can match. "\r\n" is one character of two code
    // points, so it does not count as a closer, although "\n" alone does.
    const auto isSole = [&](std::size_t i, std::u32string_view set) {
        const auto c = scalar(i);
        return c.size() == 1 && set.find(c[0]) != std::u32string_view::npos;
    };
    std::vector<std::pair<std::size_t, std::size_t>> sentences;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < characters.size();) {
        const bool ender = isSole(i, U"\u3002\uFF0E.!?\uFF01\uFF1F\u2026");
        ++i;
        if (!ender) continue;
        // Closers and spaces after the mark are drawn into the sentence. Sentence marks are not in
        // this set, so each dot of "..." ends a sentence of its own.
        while (i < characters.size() &&
               isSole(i, U"\"'\u201D\u2019\u300F\u300D\u3011\u300B\uFF09)] \t\n"))
            ++i;
        sentences.emplace_back(begin, i);
        begin = i;
    }
    // Text after the last mark becomes a final sentence, so the ranges cover the whole text
    // without gaps.
    if (begin < characters.size()) sentences.emplace_back(begin, characters.size());
    const auto joined = [&](std::size_t from, std::size_t to) {
        std::string out;
        for (std::size_t i = from; i < to; ++i)
            out += characters[i];
        return out;
    };
    std::vector<std::string> pieces;
    // The range [from, to) is the piece being filled; `to` is always the end of the last sentence
    // taken in.
    std::size_t from = 0, to = 0;
    for (const auto& [sentenceBegin, sentenceEnd] : sentences) {
        // The piece is closed before a sentence that no longer fits. For "Wait...Go" with limit 8,
        // 7 characters are waiting and 2 more would make 9, so "Wait..." is written out. The test
        // to > from keeps empty pieces out.
        if (to > from && (to - from) + (sentenceEnd - sentenceBegin) > limit) {
            pieces.push_back(joined(from, to));
            from = sentenceBegin;
        }
        to = sentenceEnd;
        // Only a sentence that is too long by itself gets here, since shorter ones were handled
        // above. What is left after the cuts stays in the range, and the next sentence may still
        // join it.
        while (to - from > limit) {
            std::size_t cut = limit;
            // The search goes backwards, so the white space nearest the limit wins. With back = 1
            // the cut is the limit itself and the space ends the piece.
            for (std::size_t back = 1; back <= 200 && back < limit; ++back) {
                // Here the first code point decides, so "\r\n" does count as white space, unlike
                // in the search for closers.
                if (u_hasBinaryProperty(static_cast<UChar32>(scalar(from + limit - back)[0]),
                                        UCHAR_WHITE_SPACE)) {
                    cut = limit - back + 1;
                    break;
                }
            }
            pieces.push_back(joined(from, from + cut));
            from += cut;
        }
    }
    if (to > from) pieces.push_back(joined(from, to));
    return pieces;
}

TEST(TextSegmentation, longTextIsCutExactlyAsSentencesAndCharactersSay) {
    // Texts of sentence ends, closers, spaces, CJK, combining marks and flags, cut at limits
    // small enough that every rule (packing, look-back for white space, the limit itself)
    // comes into play many times.
    const std::vector<std::string> alphabet = {"a",  "b",      " ",       ".",    "。",  "”",
                                               "\n", "汉",     "e\u0301", "!",    ")",   "\t",
                                               "…",  "\u3000", "🇨🇳",      "\r\n", "\xFF"};
    // The fixed seed gives the same texts in every run, so a failure can be repeated. Unsigned
    // arithmetic wraps without undefined behaviour, and the shift drops the low bits, which vary
    // least in a generator of this kind.
    std::uint32_t seed = 12345;
    const auto random = [&](std::uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const std::uint32_t characters = random(400);
        for (std::uint32_t i = 0; i < characters; ++i)
            text += alphabet[random(static_cast<std::uint32_t>(alphabet.size()))];
        // The limit is at least 1; with 0 the cutting loop of the reference would never advance.
        // Every third round allows up to 300, so that the full look-back of 200 can be reached.
        const std::size_t limit = 1 + random(round % 3 == 0 ? 300 : 40);
        ASSERT_EQ(TS::splitLongText(text, limit), referenceSplit(text, limit))
            << "limit " << limit << " text " << text;
    }
    // A run longer than the look-back with white space only far before the limit.
    const std::string spaced = std::string(10, 'x') + " " + std::string(900, 'y');
    // The only space is at index 10, but the first look-back covers indexes 299 down to 100. It is
    // missed, and the 911 characters are cut into 300, 300, 300 and 11.
    EXPECT_EQ(TS::splitLongText(spaced, 300), referenceSplit(spaced, 300));
}

} // namespace
} // namespace quillora
