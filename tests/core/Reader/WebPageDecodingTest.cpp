/*
 * Checks how the bytes of a fetched page become UTF-8 text. The cases fix the order of the
 * evidence: a byte-order mark outweighs the charset from the header, a known header charset is
 * used next, and without one a charset declared near the start of the page applies only if the
 * bytes are not valid UTF-8 already. Bytes that fit nothing still give text, with replacement
 * characters, whereas strict decoding gives no result.
 */
#include "core/Base/UnicodeText.hpp"
#include "core/Reader/WebPageFetcher.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillora {
namespace {

using namespace std::string_literals;

// Byte fixtures, written as the encoders of Python's codecs wrote them.
const std::string gbkParagraph =
    "\x3C\x70\x3E\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7\x3C\x2F\x70\x3E";
const std::string shiftJIS = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67";
const std::string latin1 = "\x63\x61\x66\xE9\x20\x63\x72\xE8\x6D\x65";
const std::string gb18030 = "\xBA\xBA\xD7\xD6\x95\x32\x82\x36"; // 汉字 and U+20000
// The s suffix is needed because these strings contain zero bytes; built from a plain literal,
// they would end at the first one.
const std::string utf16le = "\xFF\xFE\xFB\x7F\xD1\x8B\x20\x00\x6F\x00\x6B\x00"s;
const std::string utf16be = "\xFE\xFF\x7F\xFB\x8B\xD1\x00\x20\x00\x6F\x00\x6B"s;
// This mark begins with the same two bytes as the UTF-16 LE mark, so the longer one has to be
// tested first.
const std::string utf32le = "\xFF\xFE\x00\x00\xFB\x7F\x00\x00\xD1\x8B\x00\x00"s;
const std::string utf32be = "\x00\x00\xFE\xFF\x00\x00\x7F\xFB\x00\x00\x8B\xD1"s;

TEST(WebPageDecoding, declaredCharsetMetaTagSniffingAndFallbacks) {
    // `charset` is the label from the response header, empty when none was sent; `what` names the
    // case in a failure message.
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> charset;
        std::string text;
    };
    const std::string meta = "<meta charset=\"gbk\">";
    // The padding alone fills the 2048 bytes searched for a declaration, so the tag after it comes
    // too late.
    const std::string padding(2048, ' ');
    const std::vector<Case> cases = {
        {"GBK by header", gbkParagraph, "GBK", "<p>你好，世界</p>"},
        {"gb2312 label reads as GBK", gbkParagraph, "gb2312", "<p>你好，世界</p>"},
        {"GBK by meta tag", meta + gbkParagraph, std::nullopt, meta + "<p>你好，世界</p>"},
        {"meta tag after 2 048 bytes is not seen", padding + meta + gbkParagraph, std::nullopt,
         unicode::lossyUTF8(padding + meta + gbkParagraph)},
        {"Shift_JIS by XML declaration", "<?xml version='1.0' encoding='Shift_JIS'?>" + shiftJIS,
         std::nullopt, "<?xml version='1.0' encoding='Shift_JIS'?>日本語のテキスト"},
        {"Latin-1 by header", latin1, "ISO-8859-1", "café crème"},
        {"unknown header charset is ignored", "plain ascii", "x-no-such-set", "plain ascii"},
        {"valid UTF-8 wins over a meta tag", "<meta charset=gbk>中文", std::nullopt,
         "<meta charset=gbk>中文"},
        {"GB 18030 by header, four-byte sequence", gb18030, "gb18030", "汉字\U00020000"},
        {"invalid bytes end as replacement characters", "ok \xFF\xFE end", std::nullopt,
         "ok \uFFFD\uFFFD end"},
        {"UTF-8 byte-order mark removed", "\xEF\xBB\xBFhello", "ISO-8859-1", "hello"},
        {"UTF-16 LE with mark, whatever the header says", utf16le, "gbk", "翻译 ok"},
        {"UTF-16 BE with mark", utf16be, std::nullopt, "翻译 ok"},
        {"UTF-32 LE with mark", utf32le, std::nullopt, "翻译"},
        {"UTF-32 BE with mark", utf32be, std::nullopt, "翻译"},
        {"empty", "", std::nullopt, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebPageFetcher::decode(c.bytes, c.charset), c.text) << c.what;
}

TEST(WebPageDecoding, encodingNamesAndStrictDecoding) {
    EXPECT_TRUE(WebPageFetcher::encoding("UTF-8"));
    EXPECT_TRUE(WebPageFetcher::encoding("shift_jis"));
    EXPECT_TRUE(WebPageFetcher::encoding("windows-1252"));
    EXPECT_FALSE(WebPageFetcher::encoding(""));
    EXPECT_FALSE(WebPageFetcher::encoding("no-such-charset"));
    // A label with characters that do not belong in a charset name is refused, even though it
    // starts with a known one.
    EXPECT_FALSE(WebPageFetcher::encoding("utf-8\"; x"));
    EXPECT_EQ(WebPageFetcher::decodeStrictly("\xC4\xE3", "gbk"), "你");
    // The byte opens a two-byte sequence that never ends, so the strict form gives nothing where
    // decode() would put in a replacement character.
    EXPECT_EQ(WebPageFetcher::decodeStrictly("\xC4", "gbk"), std::nullopt);
    EXPECT_EQ(WebPageFetcher::decodeByteOrderMarked("no mark"), std::nullopt);
}

} // namespace
} // namespace quillora
