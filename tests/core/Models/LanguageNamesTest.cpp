/*
 * Checks the lookup in both directions: a listed language code gives its Chinese name, and a code
 * outside the table comes back as it went in.
 */
#include "core/Models/LanguageNames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillora;

TEST(LanguageNames, namesEveryKnownCode) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"auto", "自动"}, {"zh-Hans", "简体中文"}, {"zh-Hant", "繁体中文"}, {"zh", "中文"},
        {"en", "英语"},   {"ja", "日语"},          {"ko", "韩语"},          {"fr", "法语"},
        {"de", "德语"},   {"es", "西班牙语"},      {"ru", "俄语"},
    };
    // Catches an entry that is in the map but absent from this table, which the loop would not
    // notice.
    EXPECT_EQ(LanguageNames::map().size(), table.size());
    for (const auto& [code, name] : table)
        EXPECT_EQ(LanguageNames::name(code), name) << code;
}

TEST(LanguageNames, returnsUnknownCodesUnchangedWithoutFoldingCase) {
    for (const std::string code : {"ZH-HANS", "zh-hans", "EN", "pt", "en-US", "zh_Hans", " en", ""})
        EXPECT_EQ(LanguageNames::name(code), code);
}
