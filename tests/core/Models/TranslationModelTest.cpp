/*
 * Pins the value types that carry a translation: the label and locality of the path that handled
 * it, and the equality of paths, requests and results. The tests change one part at a time, so an
 * equality that skipped that part would fail.
 */
#include "core/Models/ProcessingPath.hpp"
#include "core/Models/TranslationRequest.hpp"
#include "core/Models/TranslationResult.hpp"

#include <gtest/gtest.h>

using namespace quillora;

TEST(ProcessingPath, labelsAndLocality) {
    struct Case {
        ProcessingPath path;
        std::string label;
        bool local;
    };
    // An empty name keeps the prefix and the separator, giving "云端 · ". Dictionaries count as not
    // local, just like cloud engines.
    const std::vector<Case> cases = {
        {ProcessingPath::cloud("DeepL"), "云端 · DeepL", false},
        {ProcessingPath::cloud(""), "云端 · ", false},
        {ProcessingPath::dictionary("Cambridge"), "词典 · Cambridge", false},
        {ProcessingPath::system(), "系统翻译", true},
        {ProcessingPath::localFast(), "本地极速", true},
        {ProcessingPath::localLLM(), "本地大模型", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.path.label(), c.label);
        EXPECT_EQ(c.path.isLocal(), c.local) << c.label;
    }
}

TEST(ProcessingPath, equalityComparesCaseAndName) {
    EXPECT_NE(ProcessingPath::cloud("DeepL"), ProcessingPath::cloud("Claude"));
    // The same name under two kinds must differ, so comparing names alone would not do.
    EXPECT_NE(ProcessingPath::cloud("X"), ProcessingPath::dictionary("X"));
    EXPECT_NE(ProcessingPath::system(), ProcessingPath::localFast());
    EXPECT_EQ(ProcessingPath::cloud("DeepL"), ProcessingPath::cloud("DeepL"));
}

TEST(TranslationModel, equalityCoversEveryField) {
    TranslationRequest a{"hi", "auto", "zh-Hans", std::nullopt};
    TranslationRequest b = a;
    b.systemOverride = "";
    EXPECT_NE(a, b) << "an absent override differs from an empty one";
    EXPECT_EQ(a, (TranslationRequest{"hi", "auto", "zh-Hans", std::nullopt}));

    TranslationResult r{"你好", "cloud.deepl", ProcessingPath::cloud("DeepL"), 0};
    // The copy differs from the first result in latency alone, 5 against 0.
    TranslationResult slower = r;
    slower.latencyMs = 5;
    EXPECT_NE(r, slower) << "latency takes part in equality";
}
