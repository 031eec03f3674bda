/*
 * Checks the test that decides whether a text looks like a single English word, by running one
 * accepted and one refused list through isCandidate.
 */
#include "core/Engines/DictionaryHeuristic.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(DictionaryHeuristicTest, acceptsSingleEnglishWords) {
    // Surrounding whitespace, quotes, brackets and punctuation are trimmed first. The shortest
    // word here has 2 letters and the longest 32; inner or trailing hyphens and apostrophes are
    // allowed.
    const std::vector<std::string> candidates = {
        "go",         std::string(32, 'a'), "Schedule", "  hello\n",  "\u201Chello\u201D.",
        "(word),",    "[{<quoted>}]!?;:",   "'tis'",    "well-known", "don't",
        "don\u2019t", "rock-'n'-roll",      "x-",
    };
    for (const auto& text : candidates)
        EXPECT_TRUE(DictionaryHeuristic::isCandidate(text)) << text;
}

TEST(DictionaryHeuristicTest, refusesEverythingElse) {
    // Length counts after trimming, so a quoted "a" is 3 characters long but still too short.
    const std::vector<std::string> others = {
        "",
        "  \n\t",
        "a",
        "\"a\"",
        std::string(33, 'a'),
        "run away",
        "hello.world",
        "word2",
        "snake_case",
        "caf\u00E9",
        "cafe\u0301",   // e with a combining accent: one character, not ASCII
        "\uFF57\uFF4F", // full-width letters
        "你好",
        "こんにちは",
        "-dash",
        "1st",
        ".,!?;:\"'\u2019\u201C\u201D()[]{}<>",
        "\u2018quoted\u2019", // the left single quotation mark is not trimmed
        "emoji😀",
    };
    for (const auto& text : others)
        EXPECT_FALSE(DictionaryHeuristic::isCandidate(text)) << text;
}
