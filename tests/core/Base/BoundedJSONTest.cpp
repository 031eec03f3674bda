#include "core/Base/BoundedJSON.hpp"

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
