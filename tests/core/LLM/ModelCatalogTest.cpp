/*
 * Pins the built-in model catalogue as data: the order and values of its entries, look-up by id,
 * the recommended default, and the texts derived from size and category. The expected values are
 * written out here, not computed, so a change to the catalogue has to be made in both places. The
 * catalogue is a single list built once, and look-up gives an empty optional for an unknown id.
 */
#include "core/LLM/ModelCatalog.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using C = ModelSpec::Category;

TEST(ModelCatalog, holdsTheSixBuiltInModelsInMarketOrder) {
    struct Row {
        const char* id;
        const char* name;
        const char* parameters;
        int sizeMB;
        const char* license;
        int minRAMGB;
        C category;
        bool isDefault;
        const char* repo;
        const char* sizeText;
    };
    // The size texts follow from sizeMB divided by 1024: 2400 gives 2.34 and so 2.3GB, 4100 gives
    // 4.0GB, and 8100 gives 7.91 and so 7.9GB. 940 is below 1024 and stays in MB.
    const std::vector<Row> expected = {
        {"local.llm.qwen3-1.7b", "Qwen3-1.7B", "1.7B", 940, "Apache-2.0", 8, C::general, false,
         "mlx-community/Qwen3-1.7B-4bit", "940MB"},
        {"local.llm.qwen3-4b", "Qwen3-4B", "4B", 2400, "Apache-2.0", 8, C::general, true,
         "mlx-community/Qwen3-4B-4bit", "2.3GB"},
        {"local.llm.hunyuan-mt-7b", "Hunyuan-MT-7B", "7B", 4100, "Hunyuan 社区许可", 16,
         C::translation, false, "mlx-community/Hunyuan-MT-7B-4bit", "4.0GB"},
        {"local.llm.qwen2.5-7b", "Qwen2.5-7B", "7B", 4300, "Apache-2.0", 16, C::general, false,
         "mlx-community/Qwen2.5-7B-Instruct-4bit", "4.2GB"},
        {"local.llm.codeqwen-7b", "Qwen2.5-Coder-7B", "7B", 4100, "Apache-2.0", 16, C::coder, false,
         "mlx-community/Qwen2.5-Coder-7B-Instruct-4bit", "4.0GB"},
        {"local.llm.qwen2.5-14b", "Qwen2.5-14B", "14B", 8100, "Apache-2.0", 32, C::general, false,
         "mlx-community/Qwen2.5-14B-Instruct-4bit", "7.9GB"},
    };
    const auto& all = ModelCatalog::all();
    // Ends the test on a different count, before the loop indexes the catalogue by the expected
    // rows.
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Row& r = expected[i];
        const ModelSpec& m = all[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(m.id, r.id);
        EXPECT_EQ(m.name, r.name);
        EXPECT_EQ(m.parameters, r.parameters);
        EXPECT_EQ(m.quantization, "4bit");
        EXPECT_EQ(m.sizeMB, r.sizeMB);
        EXPECT_EQ(m.license, r.license);
        EXPECT_EQ(m.minRAMGB, r.minRAMGB);
        EXPECT_EQ(m.category, r.category);
        EXPECT_EQ(m.isRecommendedDefault, r.isDefault);
        EXPECT_EQ(m.repoID, r.repo);
        EXPECT_EQ(m.sizeText(), r.sizeText);
        // Compares the whole entry, so the test would fail if two entries shared an id and the
        // look-up found the wrong one.
        EXPECT_EQ(ModelCatalog::model(r.id), m);
    }
    // Compares addresses, not contents: a second call must give the very same list.
    EXPECT_EQ(&ModelCatalog::all(), &all) << "built once";
}

TEST(ModelCatalog, lookUpIsExactAndTheRecommendedDefaultIsQwen3_4B) {
    EXPECT_EQ(ModelCatalog::recommendedDefault().id, "local.llm.qwen3-4b");
    // A prefix, other letter case, a trailing space, nothing, and an id without its leading part
    // all miss. The look-up neither trims, folds case nor completes an id.
    for (const char* miss :
         {"local.llm", "LOCAL.LLM.QWEN3-4B", "local.llm.qwen3-4b ", "", "qwen3-4b"})
        EXPECT_EQ(ModelCatalog::model(miss), std::nullopt) << miss;

    // Without the count, the checks in the loop would also pass for a catalogue that has no
    // translation model at all.
    int translation = 0;
    for (const ModelSpec& m : ModelCatalog::all())
        if (m.category == C::translation) {
            ++translation;
            EXPECT_EQ(m.id, "local.llm.hunyuan-mt-7b");
            EXPECT_NE(m.license, "Apache-2.0");
        }
    EXPECT_EQ(translation, 1);
}

TEST(ModelSpec, sizeTextSwitchesToGigabytesAt1024) {
    // 1023 is the last value shown in MB. 1075 / 1024 is 1.0498 and gives 1.0, while 1076 / 1024
    // is 1.0508 and gives 1.1, so the pair fixes the rounding to one decimal.
    const std::vector<std::pair<int, const char*>> cases = {{0, "0MB"},      {1023, "1023MB"},
                                                            {1024, "1.0GB"}, {1075, "1.0GB"},
                                                            {1076, "1.1GB"}, {10240, "10.0GB"}};
    for (const auto& [mb, text] : cases) {
        ModelSpec m;
        m.sizeMB = mb;
        EXPECT_EQ(m.sizeText(), text) << mb;
    }
}

TEST(ModelSpec, categoriesCarryTheirLabels) {
    const std::vector<std::tuple<C, const char*, const char*>> expected = {
        {C::general, "general", "通用流利"},
        {C::translation, "translation", "翻译专精"},
        {C::coder, "coder", "程序员专精"},
        {C::academic, "academic", "学术严谨"},
    };
    ASSERT_EQ(ModelSpec::allCategories.size(), expected.size());
    // Goes by index, so the order of allCategories is checked too, and each raw value has to lead
    // back to its category.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [c, raw, text] = expected[i];
        EXPECT_EQ(ModelSpec::allCategories[i], c);
        EXPECT_EQ(toRaw(c), raw);
        EXPECT_EQ(label(c), text);
        EXPECT_EQ(modelCategoryFromRaw(raw), c);
    }
    // Letter case counts, and an unknown raw value gives no category instead of a default one.
    EXPECT_EQ(modelCategoryFromRaw("Coder"), std::nullopt);
}
