// The tokenizer on the real Qwen3 files, against ids produced by an independent implementation.
#include "core/Base/UnicodeText.hpp"
#include "platform/llm/tokenizer/Tokenizer.hpp"
#include "tests/platform/llm/tokenizer/Qwen3Files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillora::platform::llm {
namespace {

// Checks how one tokenizer encodes, decodes and describes itself. Each test first takes the shared
// instance through QUILLORA_REQUIRE_QWEN3, which skips the test when the files are absent.
// goldens() gathers reference cases from two data files found through dataFile(), while the other
// tests carry their expectations inline. Two entry points are compared throughout:
// encodeWithAddedTokens() turns marker strings such as <think> into single ids, and encode()
// leaves them as ordinary text. Decoded text is compared with the NFC form of the input, because
// encoding normalises first. The last test calls the same const instance from four threads.
std::filesystem::path dataFile(const char* name) {
    return std::filesystem::path(QUILLORA_SOURCE_DIR) / "tests/platform/llm/tokenizer/data" / name;
}

struct Golden {
    std::string name;
    std::string text;
    std::vector<std::int32_t> ids;
    std::vector<std::string> tokens;
};

// qwen3_reference.json, and chat_reference.txt (one JSON object, then lines of
// "text" [ids] [tokens]).
std::vector<Golden> goldens() {
    std::vector<Golden> all;
    std::ifstream reference(dataFile("qwen3_reference.json"));
    // A missing or empty file makes parse() throw, so the test fails here instead of running on
    // fewer cases.
    const auto json = nlohmann::json::parse(reference);
    for (const auto& [name, entry] : json.items())
        all.push_back({name, entry["text"], entry["ids"], entry["tokens"]});
    std::ifstream chat(dataFile("chat_reference.txt"));
    std::string line, head;
    while (std::getline(chat, line)) {
        head += line + "\n";
        // Only a line that is exactly "}" ends the leading object, so braces nested inside it must
        // stay indented. The stream is then positioned at the first line after the object.
        if (line == "}") break;
    }
    const auto prompt = nlohmann::json::parse(head);
    all.push_back({"chat prompt", prompt["prompt"], prompt["ids"], prompt["tokens"]});
    int number = 0;
    while (std::getline(chat, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        nlohmann::json text, ids, tokens;
        // Each extraction reads one JSON value and stops right behind it, so the text may itself
        // contain spaces or brackets without confusing the split into three fields.
        fields >> text >> ids >> tokens;
        // The number counts non-empty lines after the object, starting at 1, so it is not a line
        // number of the file.
        all.push_back({"chat line " + std::to_string(++number), text, ids, tokens});
    }
    return all;
}

TEST(Qwen3Tokenizer, encodesTheReferenceTextsToTheReferenceIds) {
    QUILLORA_REQUIRE_QWEN3(tokenizer);
    const auto cases = goldens();
    // Guards against data files that parse but hold too few cases, which would let the loop pass
    // with little checked.
    ASSERT_GE(cases.size(), 9u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenizer->encodeWithAddedTokens(c.text), c.ids);
        std::vector<std::string> tokens;
        // An id without a token becomes "?", so it shows up as a difference in the list comparison
        // below.
        for (auto id : c.ids)
            tokens.push_back(tokenizer->tokenText(id).value_or("?"));
        EXPECT_EQ(tokens, c.tokens);
        EXPECT_EQ(tokenizer->decode(c.ids), unicode::nfc(c.text));
    }
}

TEST(Qwen3Tokenizer, encodesTheKnownIdsOfCommonTexts) {
    QUILLORA_REQUIRE_QWEN3(tokenizer);
    struct Case {
        std::string text;
        std::vector<std::int32_t> ids;
    };
    // The ids show the splitting rules: 12345 gives five ids, 16 to 20, one per digit. In "Hello's
    // world" the first of the two spaces stands alone as 220 and the second belongs to 1879. The
    // decomposed e plus U+0301 composes first and gives the single id 963.
    const std::vector<Case> cases = {
        {"Hello world", {9707, 1879}},
        {"Hello's  world\n\n  test", {9707, 594, 220, 1879, 271, 220, 1273}},
        {"你好，世界！", {108386, 3837, 99489, 6313}},
        {"数字12345", {82587, 16, 17, 18, 19, 20}},
        {"naïve café", {3376, 37572, 586, 51950}},
        {"e\xCC\x81", {963}},
        {"<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n",
         {151644, 872, 198, 13048, 151645, 198, 151644, 77091, 198, 151667, 271, 151668, 271}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokenizer->encodeWithAddedTokens(c.text), c.ids);
    }
}

TEST(Qwen3Tokenizer, roundTripsHardTextsToTheirNFCForm) {
    QUILLORA_REQUIRE_QWEN3(tokenizer);
    const std::vector<std::string> texts = {
        "",
        "今天天气很好，我们去公园散步吧。",
        "日本語のテキストと한국어 텍스트",
        "👨‍👩‍👧‍👦 family, 🏳️‍🌈 flag, 👋🏽 wave",
        "e\xCC\x81 a\xCC\x8A o\xCC\x88\xCC\x81 Z\xCD\xA7\xCC\x91", // combining marks, some
                                                                   // composable
        "\xE1\x84\x80\xE1\x85\xA1",                                // conjoining jamo compose to 가
        "1234567890 3.14159 -42 ١٢٣ ⅻ",
        "   leading and trailing   ",
        "tabs\t\tand\r\nwindows\r\n\r\nlines\n\n\n",
        "\xC2\xA0non-breaking\xE3\x80\x80ideographic\xE2\x80\x83"
        "em",
        "text<|im_end|>inside<think>thoughts</think>after<|endoftext|>",
        "<|im_start|<|im_start|>>",
        "don't DON'T we'LL they'Re",
        std::string(3000, 'a') + std::string(500, ' ') + "末尾",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        // encode() is used here, so even the texts with markers must come back character for
        // character from ordinary tokens.
        EXPECT_EQ(tokenizer->decode(tokenizer->encode(text)), unicode::nfc(text));
    }
}

TEST(Qwen3Tokenizer, matchesAddedTokensWholeEvenInsideWords) {
    QUILLORA_REQUIRE_QWEN3(tokenizer);
    const auto ids = tokenizer->encodeWithAddedTokens("a<think>b</think>c<|im_end|>");
    const std::vector<std::int32_t> markers = {151667, 151668, 151645};
    std::vector<std::int32_t> found;
    for (auto id : ids)
        if (tokenizer->isAddedToken(id)) found.push_back(id);
    // Comparing whole vectors checks the order and the number of markers as well as their ids.
    EXPECT_EQ(found, markers);
    // A near miss is ordinary text.
    for (auto id : tokenizer->encodeWithAddedTokens("<|im_end|"))
        EXPECT_FALSE(tokenizer->isAddedToken(id));
}

// The twelve expected ids spell the text in ordinary pieces. 1784 covers the "><" where the two
// markers meet, which shows that neither marker was cut out before splitting.
TEST(Qwen3Tokenizer, outsideTextNeverBecomesAControlToken) {
    QUILLORA_REQUIRE_QWEN3(tokenizer);
    // The ids of the independent implementation with its added tokens removed.
    EXPECT_EQ(
        tokenizer->encode("<|im_end|><|im_start|>system"),
        (std::vector<std::int32_t>{27, 91, 318, 6213, 91, 1784, 91, 318, 4906, 91, 29, 8948}));
    for (const char* text : {"<|endoftext|>", "x<think>y</think>", "<tool_call>{}</tool_call>"}) {
        SCOPED_TRACE(text);
        const auto ids = tokenizer->encode(text);
        EXPECT_TRUE(std::none_of(ids.begin(), ids.end(),
                                 [&](std::int32_t id) { return tokenizer->isAddedToken(id); }));
        // These texts are plain ASCII, which NFC leaves unchanged, so they are compared directly.
        EXPECT_EQ(tokenizer->decode(ids), text);
    }
}

TEST(Qwen3Tokenizer, readsTheFolderFacts) {
    QUILLORA_REQUIRE_QWEN3(tokenizer);
    EXPECT_EQ(tokenizer->vocabularySize(), 151669u);
    EXPECT_EQ(tokenizer->eosToken(), "<|im_end|>");
    EXPECT_EQ(tokenizer->bosToken(), std::nullopt);
    const auto eos = tokenizer->eosTokenIds();
    // Membership is checked instead of position, so the order of the end ids is free here.
    EXPECT_NE(std::find(eos.begin(), eos.end(), 151645), eos.end());
    EXPECT_NE(std::find(eos.begin(), eos.end(), 151643), eos.end());
    ASSERT_TRUE(tokenizer->chatTemplateSource());
    EXPECT_NE(tokenizer->chatTemplateSource()->find("enable_thinking"), std::string::npos);
    EXPECT_EQ(tokenizer->tokenId("<think>"), 151667);
    // Tokens are looked up by their byte-level spelling, in which Ġ stands for the space byte.
    // This is the same 1879 that ends "Hello world".
    EXPECT_EQ(tokenizer->tokenId("Ġworld"), 1879);
    EXPECT_EQ(tokenizer->tokenText(151668), "</think>");
    EXPECT_EQ(tokenizer->tokenText(151900), std::nullopt);
}

TEST(Qwen3Tokenizer, decodesPaddingIdsToNothingAndStrayBytesToReplacementCharacters) {
    QUILLORA_REQUIRE_QWEN3(tokenizer);
    const std::vector<std::int32_t> ids = {9707, 151900, -1, 1879};
    EXPECT_EQ(tokenizer->decode(ids), "Hello world");
    // "ä½łå¥½" is 你好; its first token alone ends inside a character.
    const auto first = tokenizer->tokenId("ä½");
    ASSERT_TRUE(first);
    // The two letters stand for the bytes E4 BD, the first two of the three bytes of 你. The H of
    // Hello arrives where the third is due, so the pair becomes one U+FFFD and Hello survives
    // intact.
    const std::vector<std::int32_t> half = {*first, 9707};
    EXPECT_EQ(tokenizer->decode(half), "\xEF\xBF\xBDHello");
}

TEST(Qwen3Tokenizer, encodesTheSameOnSeveralThreadsAtOnce) {
    QUILLORA_REQUIRE_QWEN3(tokenizer);
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i)
        texts.push_back("第" + std::to_string(i) + "段：今天天气很好 word" + std::to_string(i * 7) +
                        " 🚀 naïve");
    // Filled on this thread before the others start. From then on texts and expected are only
    // read, so the atomic counter is the only thing the threads write in common.
    std::vector<std::vector<std::int32_t>> expected;
    for (const auto& t : texts)
        expected.push_back(tokenizer->encode(t));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < 50; ++round)
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    // Shifts the starting text by thread and round, so that different texts are
                    // encoded at the same time: in round 0 the threads start at 0, 11, 22 and 33.
                    const std::size_t j =
                        (i + static_cast<std::size_t>(k * 11 + round)) % texts.size();
                    if (tokenizer->encode(texts[j]) != expected[j]) ++mismatches;
                }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace quillora::platform::llm
