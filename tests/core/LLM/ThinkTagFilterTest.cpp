/*
 * Streams text through a ThinkTagFilter in pieces and checks what comes back: text between <think>
 * and </think> disappears, whitespace right after a closing tag is trimmed, and other text passes
 * through. One table is run under many different cuts and compares the joined output of the feed
 * calls and the final flush. A second table pins the return value of single calls, since a right
 * total can still arrive too late. The remaining tests look at the held-back text, the state after
 * flush and the matcher for partial tags. A filter carries state from one feed to the next, so
 * chunks go in stream order and flush ends the stream.
 */
#include "core/LLM/ThinkTagFilter.hpp"

#include "core/Base/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillora {
namespace {

// Byte offsets of the code point boundaries strictly inside `text`: the places where a
// detokeniser may end one chunk and begin the next.
std::vector<std::size_t> cutPoints(const std::string& text) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for
        // them and another value for a byte that starts a code point. For "a想", bytes 61 E6 83 B3,
        // the result is offset 1 alone. Offset 0 and the end are left out so that no chunk is
        // empty.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) cuts.push_back(i);
    }
    return cuts;
}

// The offsets must ascend and lie within the text, or `cut - from` would wrap around. The result
// has one chunk more than there are offsets; with none it is the whole text.
std::vector<std::string> split(const std::string& text, const std::vector<std::size_t>& at) {
    std::vector<std::string> chunks;
    std::size_t from = 0;
    for (std::size_t cut : at) {
        chunks.push_back(text.substr(from, cut - from));
        from = cut;
    }
    chunks.push_back(text.substr(from));
    return chunks;
}

// Every way of cutting the text into two or three chunks, plus one chunk per code point.
std::vector<std::vector<std::string>> chunkings(const std::string& text) {
    auto cuts = cutPoints(text);
    // For n cut points this gives 2 + n + n(n-1)/2 chunkings: "abcd" has 3 cut points and so 2 + 3
    // + 3 = 8. The growth is quadratic, so case texts should stay short.
    std::vector<std::vector<std::string>> all{{text}, split(text, cuts)};
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        all.push_back(split(text, {cuts[i]}));
        for (std::size_t j = i + 1; j < cuts.size(); ++j)
            all.push_back(split(text, {cuts[i], cuts[j]}));
    }
    return all;
}

// Brackets show the chunk borders in a failure message, as in "[<thi][nk>x]".
std::string describe(const std::vector<std::string>& chunks) {
    std::string out;
    for (const auto& c : chunks)
        out += "[" + c + "]";
    return out;
}

// `name` becomes part of the generated test name, so it must be unique in its table and made of
// letters, digits or underscores. `visible` is everything the feeds and the flush return, joined.
struct FilterCase {
    const char* name;
    std::string text;
    std::string visible;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of FilterCase.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class ThinkTagFilterChunkings : public testing::TestWithParam<FilterCase> {};

// However the stream is cut, the visible text is the same, and what the filter holds back
// between chunks stays within one partial tag.
TEST_P(ThinkTagFilterChunkings, givesSameVisibleTextForEveryCut) {
    const auto& c = GetParam();
    for (const auto& chunks : chunkings(c.text)) {
        ThinkTagFilter filter;
        std::string visible;
        for (const auto& chunk : chunks) {
            visible += filter.feed(chunk);
            // A held tag beginning lacks at least its last character: 7 for "</think" inside a
            // span, 6 for "<think" outside. The state is read after the feed, because the chunk
            // may have opened or closed a span. The count is in graphemes, not bytes.
            std::size_t held = unicode::graphemeCount(filter.heldBack());
            EXPECT_LE(held, filter.isInsideSpan() ? 7u : 6u) << describe(chunks);
        }
        visible += filter.flush();
        // The first wrong cut ends the case, which avoids a flood of failures from the other
        // chunkings. After the flush nothing may be held and no span may be open, even where the
        // text ended inside one.
        ASSERT_EQ(visible, c.visible) << describe(chunks);
        EXPECT_EQ(filter.heldBack(), "");
        EXPECT_FALSE(filter.isInsideSpan());
    }
}

// A span ends at the first closing tag, however many opening tags it contains:
// "<think>a<think>b</think>c</think>d" leaves "c</think>d", the second closing tag being plain
// text by then. In "<<think>x</think>y" the first bracket cannot begin a tag, since another
// bracket follows, so it comes out and the second one opens the span.
INSTANTIATE_TEST_SUITE_P(
    Spans, ThinkTagFilterChunkings,
    testing::Values(
        FilterCase{"leadingSpan", "<think>reasoning</think>\n\nAnswer", "Answer"},
        FilterCase{"chineseAnswer", "<think>先想一想</think>\n译文：你好", "译文：你好"},
        FilterCase{"noTags", "Plain text, 没有标签。", "Plain text, 没有标签。"},
        FilterCase{"loneAngleBracket", "a < b and c<d", "a < b and c<d"},
        FilterCase{"trailingPartialOpenTag", "text <thin", "text <thin"},
        FilterCase{"unclosedSpan", "Answer<think>never closed", "Answer"},
        FilterCase{"unclosedSpanWithPartialClose", "<think>abc</thin", ""},
        FilterCase{"nestedOpenTagIsReasoning", "<think>a<think>b</think>c</think>d", "c</think>d"},
        FilterCase{"severalSpans", "<think>one</think> A <think>two</think>\nB", "A B"},
        FilterCase{"closeTagOutsideSpan", "x</think>y", "x</think>y"},
        FilterCase{"tagsAreCaseSensitive", "<THINK>x</THINK>", "<THINK>x</THINK>"},
        FilterCase{"bracketBeforeTag", "<<think>x</think>y", "<y"},
        FilterCase{"unicodeWhitespaceAfterClose",
                   "<think>x</think>\u3000\u2028\t\r\n\u0085\u00a0y z", "y z"},
        FilterCase{"onlyReasoning", "<think>only reasoning</think>\n", ""},
        FilterCase{"spanInMiddle", "前<think>想</think> 后", "前后"}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// Exact returns, call by call, where the moment of release matters.
struct Step {
    std::string chunk;
    // What this one feed call must return, not the text collected so far.
    std::string returned;
};

struct StepCase {
    const char* name;
    std::vector<Step> steps;
    // What is still held when the stream ends outside a span, such as the "<" of "Hi <".
    std::string flushed;
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class ThinkTagFilterSteps : public testing::TestWithParam<StepCase> {};

TEST_P(ThinkTagFilterSteps, releasesTextAtTheRightCall) {
    ThinkTagFilter filter;
    for (const auto& step : GetParam().steps)
        EXPECT_EQ(filter.feed(step.chunk), step.returned) << step.chunk;
    EXPECT_EQ(filter.flush(), GetParam().flushed);
}

// Text is released as soon as it can no longer become a tag: "<think" is held, then "er" arrives
// and "<thinker" comes out whole. After a closing tag, whitespace-only chunks leave the trim
// pending; the first visible character ends it, so " a" gives "a" but the following " b" keeps its
// space.
INSTANTIATE_TEST_SUITE_P(
    Calls, ThinkTagFilterSteps,
    testing::Values(
        StepCase{"openTagSplit", {{"<thi", ""}, {"nk>reasoning</think>\n\nAnswer", "Answer"}}, ""},
        StepCase{"bracketThenOtherText", {{"Hi <", "Hi "}, {"b>", "<b>"}}, ""},
        StepCase{"bracketThenEnd", {{"Hi <", "Hi "}}, "<"},
        StepCase{"closeTagSplit", {{"<think>abc</thi", ""}, {"nk>  ok", "ok"}}, ""},
        StepCase{"trimCarriesOverWhitespaceChunks",
                 {{"<think>x</think>", ""}, {" \n \n", ""}, {" tail", "tail"}},
                 ""},
        StepCase{"trimEndsAtFirstVisibleCharacter",
                 {{"<think>x</think>", ""}, {" a", "a"}, {" b", " b"}},
                 ""},
        StepCase{"partialOpenTagOfSixCharacters", {{"abc<think", "abc"}, {"er", "<thinker"}}, ""},
        StepCase{"reasoningDiscardedAsItComes",
                 {{"<think>", ""}, {"long reasoning", ""}, {"</think>", ""}},
                 ""},
        StepCase{"unclosedSpanFlushesNothing", {{"ok <think>abc", "ok "}}, ""}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(ThinkTagFilter, holdsBackAtMostOnePartialTag) {
    ThinkTagFilter outside;
    EXPECT_EQ(outside.feed("answer <think"), "answer ");
    EXPECT_EQ(outside.heldBack(), "<think");

    ThinkTagFilter inside;
    // The 10000 characters of reasoning are dropped, not buffered; just the 7 characters that may
    // begin the closing tag remain.
    EXPECT_EQ(inside.feed("<think>" + std::string(10000, 'r') + "</think"), "");
    EXPECT_TRUE(inside.isInsideSpan());
    EXPECT_EQ(inside.heldBack(), "</think");
}

TEST(ThinkTagFilter, flushReturnsToInitialState) {
    ThinkTagFilter filter;
    // Flushing an open span returns nothing and also leaves the span. Otherwise the next stream
    // would be swallowed as reasoning.
    EXPECT_EQ(filter.feed("<think>unfinished"), "");
    EXPECT_EQ(filter.flush(), "");
    EXPECT_EQ(filter.feed(" next stream"), " next stream");

    EXPECT_EQ(filter.feed("<think>x</think>"), "");
    EXPECT_EQ(filter.flush(), "");
    // The pending whitespace trim does not survive the flush either.
    EXPECT_EQ(filter.feed(" kept"), " kept");
}

TEST(ThinkTagFilter, possibleTagSuffixFindsLongestTagBeginning) {
    struct Case {
        std::string text;
        std::string_view tag;
        std::string suffix;
    };
    // The result is the longest end of the text that begins the tag without completing it. "<t<"
    // yields "<", because the whole text does not begin the tag but its last character does.
    // "<think" yields nothing against the closing tag, whose second character is a slash.
    const std::vector<Case> cases{
        {"", ThinkTagFilter::openTag, ""},
        {"abc", ThinkTagFilter::openTag, ""},
        {"abc<", ThinkTagFilter::openTag, "<"},
        {"x<thin", ThinkTagFilter::openTag, "<thin"},
        {"<think", ThinkTagFilter::openTag, "<think"},
        {"<think>", ThinkTagFilter::openTag, ""}, // a whole tag is never a suffix
        {"<t<", ThinkTagFilter::openTag, "<"},
        {"译文<th", ThinkTagFilter::openTag, "<th"},
        {"<\u0301", ThinkTagFilter::openTag, ""}, // the mark makes it another character
        {"ab</", ThinkTagFilter::closeTag, "</"},
        {"</think", ThinkTagFilter::closeTag, "</think"},
        {"<think", ThinkTagFilter::closeTag, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThinkTagFilter::possibleTagSuffix(c.text, c.tag), c.suffix)
            << c.text << " / " << c.tag;
}

TEST(ThinkTagFilter, tagJoinedByCombiningMarkIsNotATag) {
    // ">" followed by U+0301 is one character that is not ">": the span has not closed.
    ThinkTagFilter filter;
    EXPECT_EQ(filter.feed("<think>a</think>\u0301b"), "");
    EXPECT_TRUE(filter.isInsideSpan());
    // The "b" before this chunk was still reasoning and is gone; this closing tag ends the span,
    // so "c" is the first visible text.
    EXPECT_EQ(filter.feed("</think>c"), "c");
}

} // namespace
} // namespace quillora
