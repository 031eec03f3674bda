/*
 * Checks that subtitle text is parsed into blocks, offered as segments for translation and written
 * back with translations in place. The link between the two halves is the segment id: segments()
 * hands out ids, and render() takes a map from those ids to translated text, so both must number
 * the cues in the same way. Most inputs are deliberately untidy, and the expected output shows the
 * normal form that render() writes: LF line ends, one blank line between blocks and one newline at
 * the end.
 */
#include "core/Reader/SubtitleDocument.hpp"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Style = SubtitleDocument::Style;
using Cue = SubtitleDocument::Cue;

// The first cue has two text lines, and the last one ends without a newline, which render() must
// add.
const std::string twoCues =
    "1\n00:00:01,000 --> 00:00:02,000\nHello\nworld\n\n2\n00:00:03,000 --> 00:00:04,000\nBye";

TEST(SubtitleDocument, srtCuesBecomeSegmentsAndRenderBothStyles) {
    const auto document = SubtitleDocument::parse(twoCues, "srt");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->format(), SubtitleDocument::Format::srt);
    ASSERT_EQ(document->blocks().size(), 2u);
    // prefixLines holds what stands before the timing line, here the cue number. It is kept as
    // text, so numbers are written back as they were and not counted anew.
    EXPECT_EQ(std::get<Cue>(document->blocks()[0]).prefixLines, std::vector<std::string>{"1"});
    EXPECT_EQ(std::get<Cue>(document->blocks()[1]).prefixLines, std::vector<std::string>{"2"});
    const auto segments = document->segments();
    ASSERT_EQ(segments.size(), 2u);
    // The two lines of a cue are joined with a space, so the engine sees a whole sentence; the cue
    // itself keeps them apart, as the bilingual output below shows.
    EXPECT_EQ(segments[0], (ReaderSegment{0, ReaderSegment::Kind::paragraph(), "Hello world"}));
    EXPECT_EQ(segments[1], (ReaderSegment{1, ReaderSegment::Kind::paragraph(), "Bye"}));

    const std::map<std::int64_t, std::string> translations = {{0, "你好，世界"}, {1, "再见"}};
    EXPECT_EQ(document->render(translations, Style::bilingual),
              "1\n00:00:01,000 --> 00:00:02,000\nHello\nworld\n你好，世界\n\n"
              "2\n00:00:03,000 --> 00:00:04,000\nBye\n再见\n");
    EXPECT_EQ(document->render(translations, Style::translationOnly),
              "1\n00:00:01,000 --> 00:00:02,000\n你好，世界\n\n"
              "2\n00:00:03,000 --> 00:00:04,000\n再见\n");
    // Untranslated cues keep their source; translations are written as trimmed lines.
    EXPECT_EQ(document->render({{0, "  第一行\n\n   第二行  "}}, Style::translationOnly),
              "1\n00:00:01,000 --> 00:00:02,000\n第一行\n第二行\n\n"
              "2\n00:00:03,000 --> 00:00:04,000\nBye\n");
}

TEST(SubtitleDocument, webVTTKeepsHeaderNotesAndCueSettings) {
    const std::string vtt =
        "\xEF\xBB\xBFWEBVTT\nKind: captions\n\nNOTE a remark\n\nSTYLE\n::cue {}\n\n"
        "intro\n00:01.000 --> 00:02.000 align:start\n <i>Hi</i> \n";
    // The WEBVTT header outweighs the extension, and the extension's letter case does not matter.
    for (const char* extension : {"srt", "VTT", "txt"}) {
        const auto document = SubtitleDocument::parse(vtt, extension);
        ASSERT_TRUE(document) << extension;
        EXPECT_EQ(document->format(), SubtitleDocument::Format::vtt) << extension;
        EXPECT_EQ(document->fileExtension(), "vtt");
        // The byte-order mark and the spaces around the cue text are gone, while the header, note,
        // style block, cue name and timing settings come back unchanged.
        EXPECT_EQ(document->render({{0, "嗨"}}, Style::bilingual),
                  "WEBVTT\nKind: captions\n\nNOTE a remark\n\nSTYLE\n::cue {}\n\n"
                  "intro\n00:01.000 --> 00:02.000 align:start\n<i>Hi</i>\n嗨\n");
    }
    // Any text read with the "vtt" extension is WebVTT, even without the header.
    EXPECT_EQ(SubtitleDocument::parse(twoCues, "vtt")->format(), SubtitleDocument::Format::vtt);
}

TEST(SubtitleDocument, separatorsLineEndsAndCuesWithoutBlankLines) {
    // The input mixes CRLF with lone CR line ends, and lines of only spaces or tabs count as
    // blank. The whole run of them is one separator.
    const std::string messy = "1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\n \r\n\t\r\n\r\n\r\n"
                              "2\r00:00:03,000 --> 00:00:04,000\rB\r";
    const auto document = SubtitleDocument::parse(messy, "srt");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->render({}, Style::bilingual),
              "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n");

    const std::string t1 = "00:00:01,000 --> 00:00:02,000";
    const std::string t2 = "00:00:03,000 --> 00:00:04,000";
    // Without a blank line the "2" could be text of the first cue. A number directly before a
    // timing line is taken as the next cue's prefix, whereas other text in that place stays with
    // the cue before it.
    auto joinedCues = SubtitleDocument::parse("1\n" + t1 + "\nA\n2\n" + t2 + "\nB", "srt");
    ASSERT_TRUE(joinedCues);
    ASSERT_EQ(joinedCues->blocks().size(), 2u);
    EXPECT_EQ(std::get<Cue>(joinedCues->blocks()[1]).prefixLines, std::vector<std::string>{"2"});
    EXPECT_EQ(std::get<Cue>(joinedCues->blocks()[0]).textLines, std::vector<std::string>{"A"});
    auto textBefore =
        SubtitleDocument::parse("1\n" + t1 + "\nA\nnot a number\n" + t2 + "\nB", "srt");
    ASSERT_TRUE(textBefore);
    EXPECT_EQ(std::get<Cue>(textBefore->blocks()[0]).textLines,
              (std::vector<std::string>{"A", "not a number"}));
    EXPECT_TRUE(std::get<Cue>(textBefore->blocks()[1]).prefixLines.empty());

    // Parsing gives nothing unless at least one cue has text, so timing lines alone are not
    // enough.
    EXPECT_FALSE(SubtitleDocument::parse("", "srt"));
    EXPECT_FALSE(SubtitleDocument::parse("1\n" + t1 + "\n\n2\n" + t2 + "\n", "srt"));
    EXPECT_FALSE(SubtitleDocument::parse("just prose, no timing", "srt"));
    // A cue without text keeps its place but gets no segment.
    auto partly = SubtitleDocument::parse("1\n" + t1 + "\n\n2\n" + t2 + "\nB", "srt");
    ASSERT_TRUE(partly);
    EXPECT_EQ(partly->segments().size(), 1u);
    // Ids count the cues with text, not the blocks. The second block therefore has id 0, and
    // render() must skip the empty cue in the same way to put the translation where it belongs.
    EXPECT_EQ(partly->segments()[0].id, 0);
    EXPECT_EQ(partly->render({{0, "乙"}}, Style::translationOnly),
              "1\n" + t1 + "\n\n2\n" + t2 + "\n乙\n");
}

} // namespace
} // namespace quillora
