#include "core/UI/TranslationResultView/OnDeviceLanguageChecks.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace quillora;
using Checks = OnDeviceLanguageChecks;

namespace {

// Answers fixed hypotheses per text, as a statistical recogniser would; unknown texts get none.
class TableRecognizer : public LanguageRecognizer {
public:
    std::vector<LanguageHypothesis> languageHypotheses(std::string_view text,
                                                       std::size_t) const override {
        static const std::map<std::string, std::vector<LanguageHypothesis>, std::less<>> table = {
            {"The weather is lovely today.", {{"en", 0.98}}},
            {"Hello 世界, this sentence is mostly English.", {{"en", 0.9}, {"zh", 0.1}}},
            {"Press the ア key to continue with the setup.", {{"en", 0.95}}},
            {"これは日本語の文章です。", {{"ja", 0.99}}},
            {"한국어 문장입니다.", {{"ko", 0.99}}},
            {"今天的天气很好。", {{"zh", 0.99}}},
            {"今天的天氣很好。", {{"zh-Hant", 0.99}}},
            {"Das Wetter ist heute schön.", {{"de", 0.97}}},
        };
        auto it = table.find(text);
        return it == table.end() ? std::vector<LanguageHypothesis>{} : it->second;
    }
};

const TableRecognizer recognizer;

} // namespace

TEST(OnDeviceLanguageChecks, normalisesCodesToTheirComparableBase) {
    const std::pair<const char*, const char*> cases[] = {
        {"auto", "auto"},  {"en", "en"},      {"en_US", "en"},   {"en-GB", "en"}, {"zh", "zh"},
        {"zh-Hant", "zh"}, {"zh_Hans", "zh"}, {"pt-BR-x", "pt"}, {"EN-us", "EN"}, {"", ""},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(Checks::normalizedLanguageCode(code), expected) << code;
}

TEST(OnDeviceLanguageChecks, decidesWhenATextNeedsNoTranslation) {
    struct Case {
        const char* text;
        const char* source;
        const char* target;
        bool same;
    };
    const Case cases[] = {
        // Configured sources decide by the codes alone.
        {"anything", "en", "en", true},
        {"anything", "en_US", "en", true},
        {"anything", "en", "de", false},
        {"anything", "zh-Hant", "zh-Hans", false},
        {"anything", "zh-Hans", "zh", true},
        {"anything", "zh-Hant", "zh", false},
        {"anything", "zh_CN", "zh-Hans", true},
        // "auto": the language of the whole text decides.
        {"これは日本語の文章です。", "auto", "ja", true},
        {"これは日本語の文章です。", "auto", "fr", false},
        {"한국어 문장입니다.", "auto", "ko", true},
        {"한", "auto", "ko", true},
        {"The weather is lovely today.", "auto", "en", true},
        {"The weather is lovely today.", "auto", "zh-Hans", false},
        {"Das Wetter ist heute schön.", "auto", "de", true},
        {"今天的天气很好。", "auto", "zh-Hans", true},
        {"今天的天气很好。", "auto", "zh", true},
        {"今天的天氣很好。", "auto", "zh-Hans", false},
        // One Han or kana character inside another language is not enough.
        {"Hello 世界, this sentence is mostly English.", "auto", "zh-Hans", false},
        {"Press the ア key to continue with the setup.", "auto", "ja", false},
        // Nothing to detect, or nothing to compare with.
        {"12345", "auto", "en", false},
        {"", "auto", "en", false},
        {"The weather is lovely today.", "auto", "auto", false},
        {"The weather is lovely today.", "en", "auto", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            Checks::shouldReturnSourceWithoutTranslation(c.text, c.source, c.target, recognizer),
            c.same)
            << c.text << " " << c.source << "→" << c.target;
}

TEST(OnDeviceLanguageChecks, choosesTheLanguagesHandedToTheTranslator) {
    EXPECT_EQ(Checks::translatorSourceLanguage("whatever", "en", "es", recognizer), "en");
    EXPECT_EQ(
        Checks::translatorSourceLanguage("The weather is lovely today.", "auto", "es", recognizer),
        "en");
    EXPECT_EQ(Checks::translatorSourceLanguage("12345", "auto", "es", recognizer), std::nullopt)
        << "an undetectable text leaves the source open";
    EXPECT_EQ(Checks::translatorSourceLanguage("   ", "auto", "es", recognizer), std::nullopt);

    EXPECT_EQ(Checks::translatorTargetLanguage("es"), "es");
    EXPECT_EQ(Checks::translatorTargetLanguage("zh-Hant"), "zh-Hant");
    EXPECT_EQ(Checks::translatorTargetLanguage("auto"), std::nullopt);
    EXPECT_EQ(Checks::translatorTargetLanguage(""), std::nullopt);
}

TEST(OnDeviceLanguageChecks, minimalTagsKeepOnlyWhatNamesTheLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"en", "en"},         {"en-US", "en"},      {"en_GB", "en"},      {"fr", "fr"},
        {"zh", "zh"},         {"zh-Hans", "zh"},    {"zh-CN", "zh"},      {"zh-Hant", "zh-Hant"},
        {"zh_TW", "zh-Hant"}, {"zh-HK", "zh-Hant"}, {"zh-Hans-HK", "zh"}, {"zh-Hant-TW", "zh-Hant"},
    };
    for (const auto& [tag, expected] : cases)
        EXPECT_EQ(Checks::minimalLanguageTag(tag), expected) << tag;
}
