/*
 * Pins how HardwareSniffer picks a model for a machine and how HardwareProfile rounds memory to
 * whole gibibytes. The pick takes the memory, whether the CPU has the needed instructions, and a
 * catalogue. A general model marked as default wins if it fits; otherwise the fitting general
 * models are ranked, and with none left the answer is local.fast. The rules are tried on small
 * catalogues built by model() and then on the built-in one.
 */
#include "core/LLM/HardwareProfile.hpp"
#include "core/LLM/ModelCatalog.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using C = ModelSpec::Category;

namespace {

ModelSpec model(std::string id, C category, int minRAMGB, int sizeMB, bool isDefault = false) {
    ModelSpec spec;
    spec.id = std::move(id);
    spec.category = category;
    spec.minRAMGB = minRAMGB;
    spec.sizeMB = sizeMB;
    spec.isRecommendedDefault = isDefault;
    // Built from spec.id, because the parameter id was moved from above and no longer has a known
    // value.
    spec.repoID = "org/" + spec.id;
    return spec;
}

TEST(HardwareProfileTest, memoryRoundsToNearestGibibyteWithHalvesUp) {
    constexpr std::uint64_t gib = 1ull << 30;
    struct Case {
        std::uint64_t bytes;
        int expected;
    };
    // 8.5 GiB goes up to 9 and one byte less goes down to 8, which fixes the halfway rule.
    // 16,303,412 KiB is about 15.55 GiB and gives 16; cutting off the fraction would give 15 and
    // rule out models that need 16.
    for (const Case& c : std::vector<Case>{{17'179'869'184ull, 16},
                                           {8 * gib + gib / 2, 9},
                                           {8 * gib + gib / 2 - 1, 8},
                                           {16'303'412ull * 1024, 16}, // a typical MemTotal
                                           {0, 0}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(HardwareProfile::roundedGibibytes(c.bytes), c.expected);
    }
}

TEST(HardwareProfileTest, recommendationRulesAsATable) {
    // By ranking alone, 64 GB would lead to large, so the expected default shows that the flag is
    // looked at first.
    const std::vector<ModelSpec> catalog = {
        model("small", C::general, 8, 900),
        model("default", C::general, 8, 2400, true),
        model("translator", C::translation, 16, 4100),
        model("medium", C::general, 16, 4300),
        model("coder", C::coder, 16, 4100),
        model("large", C::general, 32, 8100),
    };
    // Without the default: the largest memory need wins, then the larger download, then the
    // earlier entry.
    const std::vector<ModelSpec> noDefault = {
        model("a", C::general, 8, 900),    model("b", C::general, 16, 4000),
        model("c", C::general, 16, 4300),  model("d", C::general, 16, 4300),
        model("e", C::academic, 16, 9000),
    };
    // k is marked as default and fits, but it is a coder model, so the flag does not get it
    // chosen.
    const std::vector<ModelSpec> specialists = {model("t", C::translation, 8, 900),
                                                model("k", C::coder, 8, 900, true)};
    struct Case {
        const char* name;
        // Null means an empty catalogue; the loop passes the empty vector in its place.
        const std::vector<ModelSpec>* catalog;
        int ramGB;
        bool canRun;
        std::string expected;
    };
    // With noDefault and 16 GB, b, c and d all need 16. The 4300 of c and d beats b's 4000, and c
    // is listed before d. e would be the largest download at 9000 but is academic.
    const std::vector<Case> cases = {
        {"default fits and wins over larger fitting models", &catalog, 64, true, "default"},
        {"default fits exactly", &catalog, 8, true, "default"},
        {"nothing fits", &catalog, 7, true, "local.fast"},
        {"CPU without the instructions", &catalog, 64, false, "local.fast"},
        {"largest need, then larger download, then first", &noDefault, 16, true, "c"},
        {"only the small one fits", &noDefault, 15, true, "a"},
        {"other categories are never chosen", &specialists, 64, true, "local.fast"},
        {"empty catalogue", nullptr, 64, true, "local.fast"},
    };
    const std::vector<ModelSpec> empty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            HardwareSniffer::recommendedModelID(c.ramGB, c.canRun, c.catalog ? *c.catalog : empty),
            c.expected);
    }
}

// At 24 GB big-default is out, as it needs 32. mid-translator has the larger download but the
// wrong category, so mid wins over small by its need of 16 against 8.
TEST(HardwareProfileTest, recommendedDefaultIsSkippedWhenItNeedsMoreMemory) {
    const std::vector<ModelSpec> catalog = {
        model("big-default", C::general, 32, 8000, true),
        model("mid", C::general, 16, 4300),
        model("mid-translator", C::translation, 16, 9000),
        model("small", C::general, 8, 900),
    };
    EXPECT_EQ(HardwareSniffer::recommendedModelID(24, true, catalog), "mid");
}

// At 32 GB the largest built-in model fits as well, yet the default keeps its place. 4 GB is below
// the least that a built-in model asks for, which is 8.
TEST(HardwareProfileTest, builtInCatalogueRecommendsItsDefaultOnCommonMachines) {
    const auto& all = ModelCatalog::all();
    EXPECT_EQ(HardwareSniffer::recommendedModelID(8, true, all), "local.llm.qwen3-4b");
    EXPECT_EQ(HardwareSniffer::recommendedModelID(32, true, all), "local.llm.qwen3-4b");
    EXPECT_EQ(HardwareSniffer::recommendedModelID(4, true, all), "local.fast");
}

// The memory bound is inclusive: 16 passes for a need of 16, and 15 fails. The category plays no
// part here, unlike in the recommendation, as the model used is a translator.
TEST(HardwareProfileTest, runsSmoothlyExactlyWithInstructionsAndEnoughMemory) {
    const ModelSpec needs16 = model("m", C::translation, 16, 4100);
    EXPECT_TRUE(HardwareSniffer::canRunSmoothly(needs16, 16, true));
    EXPECT_TRUE(HardwareSniffer::canRunSmoothly(needs16, 64, true));
    EXPECT_FALSE(HardwareSniffer::canRunSmoothly(needs16, 15, true));
    EXPECT_FALSE(HardwareSniffer::canRunSmoothly(needs16, 64, false));
}

} // namespace
