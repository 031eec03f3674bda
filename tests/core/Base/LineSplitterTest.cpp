#include "core/Base/LineSplitter.hpp"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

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
