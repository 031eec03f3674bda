#include "core/Base/BoundedJSON.hpp"
#include "tests/support/MalformedUTF8.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quillora;
using nlohmann::json;

namespace {

std::string nestedArrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string nestedObjects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

} // namespace

TEST(BoundedJSON, readsOrdinaryDocumentsAsNlohmannDoes) {
    for (const char* text : {R"({"a":[1,2.5,"三",null,true],"b":{"c":{}}})", "[]", "42", R"("x")",
                             "  {\"k\" : [ [ ] ] }\n"}) {
        EXPECT_EQ(boundedjson::parse(text), json::parse(text)) << text;
    }
}

TEST(BoundedJSON, acceptsTheLimitAndRefusesOneLevelMore) {
    EXPECT_EQ(boundedjson::parse(nestedArrays(boundedjson::maxDepth), false).is_discarded(), false);
    EXPECT_EQ(boundedjson::parse(nestedObjects(boundedjson::maxDepth), false).is_discarded(),
              false);
    EXPECT_TRUE(boundedjson::parse(nestedArrays(boundedjson::maxDepth + 1), false).is_discarded());
    EXPECT_TRUE(boundedjson::parse(nestedObjects(boundedjson::maxDepth + 1), false).is_discarded());
    // Depth counts arrays and objects alike, wherever they sit in the document.
    EXPECT_TRUE(boundedjson::parse(R"({"a":[{"b":[1]}]})", false, 3).is_discarded());
    EXPECT_FALSE(boundedjson::parse(R"({"a":[{"b":1}], "c":[{"d":2}]})", false, 3).is_discarded());
}

TEST(BoundedJSON, aMillionLevelsFailLikeMalformedTextWithoutCrashing) {
    const std::string deep = nestedArrays(1'000'000);
    EXPECT_TRUE(boundedjson::parse(deep, false).is_discarded());
    try {
        boundedjson::parse(deep);
        FAIL() << "a parse_error was expected";
    } catch (const json::parse_error& error) {
        EXPECT_NE(std::string(error.what()).find("nesting deeper than 128 levels"),
                  std::string::npos)
            << error.what();
    }
    // An unterminated deep document is cut off at the limit too, before the end is reached.
    EXPECT_TRUE(boundedjson::parse(std::string(1'000'000, '{'), false).is_discarded());
}

TEST(BoundedJSON, malformedTextKeepsTheParsersOwnError) {
    EXPECT_TRUE(boundedjson::parse("{\"a\":", false).is_discarded());
    EXPECT_TRUE(boundedjson::parse("[1] trailing", false).is_discarded());
    EXPECT_TRUE(boundedjson::parse("", false).is_discarded());
    try {
        boundedjson::parse("{\"a\" 1}");
        FAIL() << "a parse_error was expected";
    } catch (const json::parse_error& error) {
        EXPECT_EQ(error.id, 101);
        EXPECT_EQ(error.byte, 6u);
    }
}

// Every reply and file the program reads as JSON comes through here: a bad byte inside a string
// reads as U+FFFD instead of refusing the whole document, and a document holding such a string
// is written out the same way instead of throwing.
TEST(BoundedJSON, badBytesInStringsReadAndWriteAsReplacementCharacters) {
    for (const auto& c : quillora::test::malformedUTF8()) {
        SCOPED_TRACE(c.what);
        const auto read =
            quillora::boundedjson::parse(R"({"text":"前)" + c.bytes + R"(后","n":1})");
        EXPECT_EQ(read.at("text"), "前" + c.decoded + "后");
        EXPECT_EQ(read.at("n"), 1);
        const nlohmann::json written{{"text", "前" + c.bytes + "后"}};
        const nlohmann::json replaced{{"text", "前" + c.decoded + "后"}};
        EXPECT_EQ(quillora::boundedjson::dump(written), replaced.dump());
    }
}
