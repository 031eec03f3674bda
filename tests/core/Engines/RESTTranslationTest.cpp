/*
 * Checks the small text helpers of the REST engines: splitting a credential in two, reading a
 * service's error code and joining translated segments. They are pure functions here, so the tests
 * are tables of inputs and exact outputs, mostly edge cases.
 */
#include "core/Engines/RESTTranslation.hpp"
#include "core/Engines/CloudEngineError.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(RESTTranslation, splitsATwoFieldCredentialOnceDroppingEmptyPieces) {
    // Empty pieces are dropped and do not use up the single split: "||X|Y" skips two of them, then
    // cuts after X. Once the cut is made, the rest stays whole, so "X||Y" gives "|Y" as its second
    // piece. Spaces are kept.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"X|Y", {"X", "Y"}},
        {"X|Y|Z", {"X", "Y|Z"}},
        {"X|", {"X"}},
        {"|Y", {"Y"}},
        {"||", {}},
        {"", {}},
        {"X", {"X"}},
        {"||X|Y", {"X", "Y"}},
        {"X||Y", {"X", "|Y"}},
        {" X | Y ", {" X ", " Y "}},
    };
    for (const auto& [credential, pieces] : cases)
        EXPECT_EQ(RESTTranslation::splitTwoFields(credential), pieces) << credential;
}

TEST(RESTTranslation, requiresExactlyTwoPieces) {
    auto pair =
        RESTTranslation::requireTwoFields([] { return std::optional<std::string>("app|se|cret"); });
    EXPECT_EQ(pair.first, "app");
    EXPECT_EQ(pair.second, "se|cret");
    // Each of these leaves fewer than two pieces: "app|" yields only "app", because the empty
    // second half is dropped.
    for (std::optional<std::string> bad :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("app"), std::optional<std::string>("app|"),
          std::optional<std::string>("|secret"), std::optional<std::string>("||")}) {
        EXPECT_THROW(RESTTranslation::requireTwoFields([bad] { return bad; }), CloudEngineError)
            << bad.value_or("<none>");
    }
}

TEST(RESTTranslation, readsServiceCodesAsSignedSixtyFourBitDecimals) {
    // Text that is not entirely a decimal number gives -1, and so does a value one past INT64_MAX,
    // which must not wrap. One leading sign is accepted, two are not.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"1001", 1001},
        {"-7", -7},
        {"+7", 7},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", -1},
        {"", -1},
        {"+", -1},
        {"-", -1},
        {"+-7", -1},
        {"--7", -1},
        {"12a", -1},
        {" 12", -1},
        {"12 ", -1},
        {"1.5", -1},
        {"\xEF\xBC\x91", -1}, // a full-width digit one
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(RESTTranslation::serviceCode(text), code) << text;
}

TEST(RESTTranslation, joinsSegmentsWithLineFeedsKeepingEmptyOnes) {
    // The line feed stands between segments, so a trailing empty segment leaves one at the end,
    // while no segments and one empty segment both give "".
    EXPECT_EQ(RESTTranslation::joinSegments({"A", "B"}), "A\nB");
    EXPECT_EQ(RESTTranslation::joinSegments({"", "B"}), "\nB");
    EXPECT_EQ(RESTTranslation::joinSegments({" A ", ""}), " A \n");
    EXPECT_EQ(RESTTranslation::joinSegments({}), "");
    EXPECT_EQ(RESTTranslation::joinSegments({""}), "");
}
