#include "platform/llm/tokenizer/StreamingDetokenizer.hpp"
#include "core/Base/UnicodeText.hpp"
#include "tests/platform/llm/tokenizer/Qwen3Files.hpp"

#include <gtest/gtest.h>

namespace quillora::platform::llm {
namespace {

bool isCompleteUTF8(const std::string& s) {
    return unicode::isValidUTF8(s);
}

// Feeds the ids one by one; checks every piece is whole UTF-8 and returns the pieces.
std::vector<std::string> stream(const std::shared_ptr<const Tokenizer>& tokenizer,
                                const std::vector<std::int32_t>& ids) {
    StreamingDetokenizer detokenizer(tokenizer);
    std::vector<std::string> pieces;
    for (auto id : ids) {
        detokenizer.append(id);
        if (auto piece = detokenizer.next()) {
            EXPECT_FALSE(piece->empty());
            EXPECT_TRUE(isCompleteUTF8(*piece)) << "half a character was emitted";
            pieces.push_back(*piece);
        }
    }
    if (auto rest = detokenizer.flush()) pieces.push_back(*rest);
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const auto& p : pieces)
        all += p;
    return all;
}

TEST(StreamingDetokenizer, emitsMultiByteCharactersOnlyWhenComplete) {
    QUILLORA_REQUIRE_QWEN3(tokenizer);
    const std::vector<std::string> texts = {
        "Qwen3 翻译 🚀 test: 你好👋🏽 world!", // 翻 and 🚀 are split over several tokens
        "今天天气很好，我们去公园散步吧。",
        "👨‍👩‍👧‍👦🏳️‍🌈",
        "e\xCC\x81 naïve ｶﾀｶﾅ 한국어",
        "<|im_start|>assistant\n<think>\n想一想\n</think>\n\n答案<|im_end|>",
        "plain ascii only",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto ids = tokenizer->encode(text);
        EXPECT_EQ(joined(stream(tokenizer, ids)), tokenizer->decode(ids));
    }
}

TEST(StreamingDetokenizer, holdsBackTheFirstHalfOfASplitCharacter) {
    QUILLORA_REQUIRE_QWEN3(tokenizer);
    // "翻" comes out of the reference encoding as "Ġç", "¿", "»": three tokens, one character.
    const std::vector<std::int32_t> ids = {10236, 123, 119};
    StreamingDetokenizer detokenizer(tokenizer);
    detokenizer.append(ids[0]);
    EXPECT_EQ(detokenizer.next(), " ");
    detokenizer.append(ids[1]);
    EXPECT_EQ(detokenizer.next(), std::nullopt);
    detokenizer.append(ids[2]);
    EXPECT_EQ(detokenizer.next(), "翻");
    EXPECT_EQ(detokenizer.next(), std::nullopt);
}

TEST(StreamingDetokenizer, turnsBrokenSequencesIntoReplacementCharactersLikeTheFullDecode) {
    QUILLORA_REQUIRE_QWEN3(tokenizer);
    const auto lead = tokenizer->tokenId("ç"); // lead byte 0xE7 alone
    const auto cont = tokenizer->tokenId("¿"); // continuation byte 0xBF alone
    ASSERT_TRUE(lead && cont);
    const std::int32_t hello = 9707, think = 151667, padding = 151900;
    const std::vector<std::vector<std::int32_t>> cases = {
        {*lead, hello},                 // interrupted by ASCII
        {*lead, think},                 // interrupted by an added token
        {*cont, *cont, hello},          // stray continuation bytes
        {hello, *lead},                 // unfinished at the end: flush
        {*lead, *cont, padding, *cont}, // a padding id in the middle decodes to nothing
        {*lead, *lead, *cont, *cont},
    };
    for (const auto& ids : cases) {
        SCOPED_TRACE(::testing::PrintToString(ids));
        EXPECT_EQ(joined(stream(tokenizer, ids)), tokenizer->decode(ids));
    }
}

} // namespace
} // namespace quillora::platform::llm
