/*
 * Checks how a byte stream is cut into lines. Each test feeds chunks to a splitter, which returns
 * the lines completed so far and keeps the unfinished tail for the next feed. At the end, finish()
 * hands over that tail, or nullopt when nothing is left. A carriage return at a chunk's end is
 * remembered too, so the tests also cover state carried between calls, its reset and the length
 * limit.
 */
#include "core/Base/LineSplitter.hpp"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

// Gathers the lines of all chunks in order but leaves the tail in the splitter, so the caller can
// still check finish(). If a feed throws, the lines gathered before it are lost with the local
// vector.
std::vector<std::string> feedAll(LineSplitter& splitter, const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    for (const auto& chunk : chunks)
        for (auto& line : splitter.feed(chunk))
            lines.push_back(std::move(line));
    return lines;
}

} // namespace

TEST(LineSplitter, endsLinesAtLineFeedCarriageReturnLineFeedAndLoneCarriageReturn) {
    LineSplitter splitter;
    // After "d\n", the next "\n" and the "\r\n" each end an empty line, hence two empty strings;
    // "e" has no line end and waits for finish().
    EXPECT_EQ(splitter.feed("a\nb\r\nc\rd\n\n\r\ne"),
              (std::vector<std::string>{"a", "b", "c", "d", "", ""}));
    EXPECT_EQ(splitter.finish(), "e");
    EXPECT_EQ(splitter.finish(), std::nullopt);
}

TEST(LineSplitter, givesTheSameLinesWhereverTheStreamIsCut) {
    // Event-stream text with CRLF, a lone CR, a blank line and multi-byte characters, so that
    // some cut falls inside "\r\n" and some inside a UTF-8 sequence.
    const std::string stream = "data: {\"t\":\"你好\"}\r\n\r\ndata: 世界\rid: 7\n\nevent: end\r\n";
    const std::vector<std::string> expected{
        "data: {\"t\":\"你好\"}", "", "data: 世界", "id: 7", "", "event: end"};
    // Two cut positions give three chunks. Equal positions make the middle one empty, and
    // positions 0 and size() make an outer one empty, so empty feeds are covered as well.
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (std::size_t second = first; second <= stream.size(); ++second) {
            LineSplitter splitter;
            auto lines =
                feedAll(splitter, {stream.substr(0, first), stream.substr(first, second - first),
                                   stream.substr(second)});
            ASSERT_EQ(lines, expected) << "cut at " << first << " and " << second;
            ASSERT_EQ(splitter.finish(), std::nullopt);
        }
    }
}

TEST(LineSplitter, carriageReturnAtAChunkEndSwallowsOnlyOneFollowingLineFeed) {
    LineSplitter splitter;
    EXPECT_EQ(splitter.feed("a\r"), (std::vector<std::string>{"a"}));
    // This "\n" completes "a\r\n"; the second one ends an empty line.
    EXPECT_EQ(splitter.feed("\n\nb"), (std::vector<std::string>{""}));
    // An empty chunk completes nothing and must leave the waiting "b" in place.
    EXPECT_EQ(splitter.feed(""), (std::vector<std::string>{}));
    EXPECT_EQ(splitter.finish(), "b");
}

TEST(LineSplitter, finishResetsForANewStream) {
    LineSplitter splitter;
    splitter.feed("tail\r");
    EXPECT_EQ(splitter.finish(), std::nullopt);
    // The pending "\r" of the old stream must not eat the first "\n" of the new one.
    EXPECT_EQ(splitter.feed("\nx\n"), (std::vector<std::string>{"", "x"}));
}

TEST(LineSplitter, aLineBeyondTheLimitThrowsAsSoonAsItPassesIt) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        bool refused;
    };
    // With a limit of 8 bytes, line ends do not count: "12345678\r\n" passes. In "a\n12345678"
    // then "9", the count restarts after "a", reaches 8 and is refused at the ninth byte.
    const std::vector<Case> cases = {
        {"at the limit in one chunk", {"12345678\n"}, false},
        {"at the limit, unfinished", {"1234", "5678"}, false},
        {"one more in one chunk", {"123456789\n"}, true},
        {"one more across chunks", {"1234", "5678", "9"}, true},
        {"one more after a finished line", {"a\n12345678", "9"}, true},
        {"limit reset by each line end", {"12345678\r\n12345678\n12345678\r"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSplitter splitter(8);
        bool threw = false;
        try {
            feedAll(splitter, c.chunks);
        } catch (const LineTooLongError& error) {
            threw = true;
            EXPECT_EQ(error.domain(), LineTooLongError::errorDomain);
            EXPECT_EQ(error.message(), "服务器发来的一行数据超过 8 字节上限，已停止接收");
            // Nothing of the refused line stays behind.
            EXPECT_EQ(splitter.finish(), std::nullopt);
        }
        EXPECT_EQ(threw, c.refused);
    }
    EXPECT_EQ(LineSplitter::defaultMaxLineBytes, 1024u * 1024);
    LineSplitter standard;
    // No line end is needed for the refusal: one byte past the default limit throws while the line
    // is still open.
    EXPECT_THROW(standard.feed(std::string(LineSplitter::defaultMaxLineBytes + 1, 'x')),
                 LineTooLongError);
}
