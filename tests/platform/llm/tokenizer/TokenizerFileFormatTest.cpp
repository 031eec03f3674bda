// The tokenizer on small generated tokenizer.json files: the format variants, merge order and
// the errors of damaged files.
#include "core/Base/UnicodeText.hpp"
#include "platform/llm/tokenizer/PreTokenizer.hpp"
#include "platform/llm/tokenizer/Tokenizer.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace quillora::platform::llm {
namespace {

// Writes small tokenizer files, loads them and checks the resulting ids, folder facts and errors.
// tinyTokenizer() builds the JSON tree from a merge list, with byteChar() spelling the 256 base
// tokens; load() writes the tree to a temporary folder and reads it back through
// Tokenizer::fromFile(). texts() turns ids back into spellings, so the merge tests do not depend
// on id numbers. The refusal test damages a fresh tree, or raw text, and expects ModelLoadError.
// The last test bypasses the tokenizer and compares two PreTokenizer instances on the same texts.
const char* const kQwenPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// Bytes in the three printable ranges keep their own code point; the others are numbered upwards
// from 256 in byte order. The space, 0x20, follows 32 other unprintable bytes and so becomes 256 +
// 32 = 288, which is Ġ.
std::string byteChar(unsigned char b) {
    // The byte-level alphabet, written independently of the code under test.
    std::vector<int> printable;
    for (int c = 0x21; c <= 0x7E; ++c)
        printable.push_back(c);
    for (int c = 0xA1; c <= 0xAC; ++c)
        printable.push_back(c);
    // 0xAD, the soft hyphen, is left out between the last two ranges, so it counts as unprintable
    // and takes a number above 255.
    for (int c = 0xAE; c <= 0xFF; ++c)
        printable.push_back(c);
    // Counts the unprintable bytes passed so far. The loop therefore has to start at byte 0 on
    // each call, even for a large b.
    int n = 0;
    for (int c = 0; c < 256; ++c) {
        bool isPrintable = std::find(printable.begin(), printable.end(), c) != printable.end();
        char32_t cp = isPrintable ? static_cast<char32_t>(c) : static_cast<char32_t>(256 + n++);
        if (c == b) return unicode::fromCodepoints(std::u32string(1, cp));
    }
    return {};
}

// 256 byte tokens, then merged tokens; merges as pairs or as "a b" strings.
nlohmann::json tinyTokenizer(bool mergesAsStrings,
                             const std::vector<std::pair<std::string, std::string>>& merges) {
    nlohmann::json vocab = nlohmann::json::object();
    for (int b = 0; b < 256; ++b)
        vocab[byteChar(static_cast<unsigned char>(b))] = b;
    // Byte tokens use their byte value as id, so new tokens start at 256. With kMerges the seven
    // merged tokens take 256 to 262, and the added tokens follow as 263 to 267.
    int next = 256;
    nlohmann::json mergeList = nlohmann::json::array();
    for (const auto& [a, b] : merges) {
        // Two merges that give the same text share one token. Without this check the second would
        // overwrite the first id and leave a gap, though both still appear in the merge list with
        // their own rank.
        if (!vocab.contains(a + b)) vocab[a + b] = next++;
        // A single space can separate the two parts because no token spelling contains one: the
        // space byte is written as Ġ.
        if (mergesAsStrings)
            mergeList.push_back(a + " " + b);
        else
            mergeList.push_back({a, b});
    }
    nlohmann::json added = nlohmann::json::array();
    // The two think markers are added tokens without the special flag, so the generated file holds
    // both kinds.
    const std::vector<std::pair<std::string, bool>> specials = {{"<|endoftext|>", true},
                                                                {"<|im_start|>", true},
                                                                {"<|im_end|>", true},
                                                                {"<think>", false},
                                                                {"</think>", false}};
    for (const auto& [content, special] : specials)
        added.push_back({{"id", next++},
                         {"content", content},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", special}});
    // Split does all the cutting, as ByteLevel has use_regex off and only maps bytes to letters.
    // Split must stay the first entry, because the refusal test changes it by index 0.
    return {
        {"version", "1.0"},
        {"added_tokens", added},
        {"normalizer", {{"type", "NFC"}}},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers",
           {{{"type", "Split"},
             {"pattern", {{"Regex", kQwenPattern}}},
             {"behavior", "Isolated"},
             {"invert", false}},
            {{"type", "ByteLevel"},
             {"add_prefix_space", false},
             {"trim_offsets", false},
             {"use_regex", false}}}}}},
        {"decoder", {{"type", "ByteLevel"}}},
        {"model",
         {{"type", "BPE"}, {"vocab", vocab}, {"merges", mergeList}, {"unk_token", nullptr}}},
    };
}

// The position in the list is the merge's rank, and lower ranks apply first. " the" starts as Ġ t
// h e, becomes Ġt h e by rank 0, Ġt he by rank 1 and Ġthe by rank 2. Reordering the entries
// changes the results expected below.
const std::vector<std::pair<std::string, std::string>> kMerges = {
    {"Ġ", "t"}, {"h", "e"}, {"Ġt", "he"}, {"a", "a"}, {"l", "l"}, {"e", "ll"}, {"h", "ell"}};

Tokenizer load(const quillora::test::TempDir& dir, const nlohmann::json& json,
               const std::string& name = "tokenizer.json") {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before fromFile() opens it.
    std::ofstream(dir / name) << json.dump();
    return Tokenizer::fromFile(dir / name);
}

std::vector<std::string> texts(const Tokenizer& t, const std::vector<std::int32_t>& ids) {
    std::vector<std::string> out;
    for (auto id : ids)
        out.push_back(t.tokenText(id).value_or("?"));
    return out;
}

TEST(TokenizerFileFormat, pairAndStringMergesGiveTheSameIds) {
    quillora::test::TempDir dir;
    const Tokenizer pairs = load(dir, tinyTokenizer(false, kMerges), "pairs.json");
    const Tokenizer strings = load(dir, tinyTokenizer(true, kMerges), "strings.json");
    for (const std::string text :
         {"the hello aaaa", " the  thee\n\nhell", "<think>the</think>", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(pairs.encode(text), strings.encode(text));
    }
    // " hello" is a separate piece: h e merges first, then l l, and no merge joins Ġ with he or he
    // with ll. The lone Ġ therefore remains.
    EXPECT_EQ(texts(pairs, pairs.encode(" the hello")),
              (std::vector<std::string>{"Ġthe", "Ġ", "he", "ll", "o"}));
}

TEST(TokenizerFileFormat, mergesLowestRankFirstAndLeftmostOnTies) {
    quillora::test::TempDir dir;
    const Tokenizer t = load(dir, tinyTokenizer(false, kMerges));
    // "aaa": the two candidate pairs share a rank; the left one merges.
    EXPECT_EQ(texts(t, t.encode("aaa")), (std::vector<std::string>{"aa", "a"}));
    // After two merges the list is aa aa a. No merge has aa as a part, so it stops there.
    EXPECT_EQ(texts(t, t.encode("aaaaa")), (std::vector<std::string>{"aa", "aa", "a"}));
    // "hell": "l l" (rank 4) before "h e" would apply? No: "h e" has rank 1 and wins, leaving
    // "he" + "ll", which no merge joins.
    EXPECT_EQ(texts(t, t.encode("hell")), (std::vector<std::string>{"he", "ll"}));
    // A long piece takes the heap path and must agree with the short-piece path.
    const std::string longRun(41, 'a');
    // 41 letters give 20 pairs and one left over, by the same leftmost rule as the short runs.
    std::vector<std::string> expected(20, "aa");
    expected.push_back("a");
    EXPECT_EQ(texts(t, t.encode(longRun)), expected);
}

TEST(TokenizerFileFormat, readsFolderFactsFromTheConfigFiles) {
    quillora::test::TempDir dir;
    std::ofstream(dir / "tokenizer.json") << tinyTokenizer(false, kMerges).dump();
    // eos_token is given in its object form, whose content holds the text, and a null bos_token
    // must read as absent.
    std::ofstream(dir / "tokenizer_config.json") << nlohmann::json{
        {"eos_token", {{"content", "<|im_end|>"}}},
        {"bos_token", nullptr},
        {"chat_template", "inline"}}.dump();
    std::ofstream(dir / "config.json") << nlohmann::json{{"eos_token_id", 7}}.dump();
    {
        const Tokenizer t = Tokenizer::fromFolder(dir.path());
        EXPECT_EQ(t.eosToken(), "<|im_end|>");
        EXPECT_EQ(t.bosToken(), std::nullopt);
        EXPECT_EQ(t.chatTemplateSource(), "inline");
        const auto imEnd = *t.tokenId("<|im_end|>");
        const auto endOfText = *t.tokenId("<|endoftext|>");
        // The order matters: the config id first, then the id of eos_token, then <|endoftext|>,
        // which no config file names here. In this file they are 7, 265 and 263, so a sorted list
        // would fail.
        EXPECT_EQ(t.eosTokenIds(), (std::vector<std::int32_t>{7, imEnd, endOfText}));
    }
    // generation_config.json replaces config.json's ids; chat_template.jinja wins over the config.
    std::ofstream(dir / "generation_config.json")
        << nlohmann::json{{"eos_token_id", {9, 10}}}.dump();
    std::ofstream(dir / "chat_template.jinja") << "from file";
    const Tokenizer t = Tokenizer::fromFolder(dir.path());
    EXPECT_EQ(t.chatTemplateSource(), "from file");
    const auto ids = t.eosTokenIds();
    EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.begin() + 2),
              (std::vector<std::int32_t>{9, 10}));
    // The comparison above looks at the first two ids only. This one shows that 7 was dropped and
    // not kept further back.
    EXPECT_EQ(std::find(ids.begin(), ids.end(), 7), ids.end());
}

TEST(TokenizerFileFormat, refusesDamagedOrUnsupportedFiles) {
    quillora::test::TempDir dir;
    // Each case changes its own fresh tree and returns text, so damage does not carry over and
    // cases that are not valid JSON fit in the same table.
    auto variant = [](auto change) {
        nlohmann::json json = tinyTokenizer(false, kMerges);
        change(json);
        return json.dump();
    };
    // The nested normaliser case first erases the key, then inserts a million brackets right after
    // the opening brace of the text. That way the key occurs once and the test never builds the
    // deep value as a JSON tree itself.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "{\"model\": {"},
        {"no model", "{}"},
        {"unigram model", variant([](nlohmann::json& j) { j["model"]["type"] = "Unigram"; })},
        {"merge of unknown tokens", variant([](nlohmann::json& j) {
             j["model"]["merges"].push_back({"zz", "qq"});
         })},
        {"merge with three parts",
         variant([](nlohmann::json& j) { j["model"]["merges"].push_back("a b c"); })},
        {"unknown pre-tokenizer", variant([](nlohmann::json& j) {
             j["pre_tokenizer"] = {{"type", "Metaspace"}};
         })},
        {"unsupported split behaviour", variant([](nlohmann::json& j) {
             j["pre_tokenizer"]["pretokenizers"][0]["behavior"] = "MergedWithNext";
         })},
        {"broken regex", variant([](nlohmann::json& j) {
             j["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(unclosed";
         })},
        {"unknown normaliser", variant([](nlohmann::json& j) {
             j["normalizer"] = {{"type", "Lowercase"}};
         })},
        {"vocab id not a number",
         variant([](nlohmann::json& j) { j["model"]["vocab"]["x"] = "one"; })},
        {"added token without content", variant([](nlohmann::json& j) {
             j["added_tokens"].push_back({{"id", 999}});
         })},
        // Nesting that would exhaust the stack when the loader copies the value.
        {"deeply nested normaliser", variant([](nlohmann::json& j) { j.erase("normalizer"); })
                                         .replace(1, 0,
                                                  "\"normalizer\":" + std::string(1'000'000, '[') +
                                                      std::string(1'000'000, ']') + ",")},
        {"deeply nested merges", "{\"model\":{\"merges\":" + std::string(1'000'000, '[') + "}}"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // Opening the stream truncates the file, so nothing of a longer earlier case remains
        // behind a shorter one.
        std::ofstream(dir / "t.json") << text;
        EXPECT_THROW(Tokenizer::fromFile(dir / "t.json"), ModelLoadError);
    }
    EXPECT_THROW(Tokenizer::fromFile(dir / "missing.json"), ModelLoadError);
    EXPECT_THROW(Tokenizer::fromFolder(dir / "nowhere"), ModelLoadError);
}

// The hand-written scanner of the Qwen pattern against ICU's regex engine running the same
// pattern text (a different pattern string takes the ICU path).
TEST(TokenizerFileFormat, qwenSplitScannerAgreesWithTheRegexEngine) {
    const auto fast = PreTokenizer::fromJson(
        {{"type", "Split"}, {"pattern", {{"Regex", kQwenPattern}}}, {"behavior", "Isolated"}});
    // The same pattern with a redundant group, so that it is not recognised and ICU runs it.
    const std::string icuPattern = std::string("(?:") + kQwenPattern + ")";
    const auto slow = PreTokenizer::fromJson(
        {{"type", "Split"}, {"pattern", {{"Regex", icuPattern}}}, {"behavior", "Isolated"}});
    // The first text should split into Hello, 's, a space, " world", two newlines, a space and "
    // test". A run of spaces before a word gives its last space to the word, which is the
    // lookahead case a hand-written scanner can easily miss.
    const std::vector<std::string> texts = {
        "Hello's  world\n\n  test",
        "DON'T  stop\r\n\r\n   x",
        "a\xC2\xA0"
        "b 1000000 3.14",
        "中文English混合😀😀",
        "'S 'Re 'LL 'd 'x ''s",
        "   \t\n \n\t  end  ",
        "!!! ?? ..\n\n,, ;;\r\n",
        "x\u3000y\u2003z\u0085w",
        "١٢٣ ⅻ ½ ², numbers",
        "e\xCC\x81 combining \xCC\x81 alone",
        "tabs\tand\vvertical\fform",
        "",
        " ",
        "\n",
        "trailing space ",
        "emoji👨‍👩‍👧 and flags 🇨🇳🇺🇸",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        std::vector<std::string> a, b;
        fast.split(text, a);
        slow.split(text, b);
        EXPECT_EQ(a, b);
        // Joining the pieces must restore the text. This catches characters dropped by both
        // engines alike, which the comparison of a and b cannot show.
        std::string whole;
        for (const auto& piece : a)
            whole += piece;
        EXPECT_EQ(whole, text);
    }
}

} // namespace
} // namespace quillora::platform::llm
