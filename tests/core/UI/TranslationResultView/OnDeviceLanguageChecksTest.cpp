/*
 * Checks the decisions made around an on-device translation: whether a text can be returned
 * untranslated, which source and target are handed to the translator, and how language tags are
 * shortened. A fake recogniser with fixed answers stands in for real detection, so the results
 * depend only on the rows here. It also counts its calls, which lets the tests require that some
 * decisions are made from the codes alone, without looking at the text. Chinese needs the most
 * rows because its script matters as well as its language.
 */
#include "core/UI/TranslationResultView/OnDeviceLanguageChecks.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace quillora;
using Checks = OnDeviceLanguageChecks;

namespace {

// Answers fixed hypotheses per text, as a statistical recogniser would; unknown texts get none.
// Counts how often it is asked.
class TableRecognizer : public LanguageRecognizer {
public:
    // Mutable because the counting happens in a const method. It is never reset, so a caller has
    // to compare it with an earlier reading.
    mutable int asked = 0;

    std::vector<LanguageHypothesis> languageHypotheses(std::string_view text,
                                                       std::size_t) const override {
        ++asked;
        // Built once, on the first call. The transparent std::less<> lets find() take the
        // string_view directly, without making a std::string for each lookup.
        static const std::map<std::string, std::vector<LanguageHypothesis>, std::less<>> table = {
            {"The weather is lovely today.", {{"en", 0.98}}},
            {"Hello 世界, this sentence is mostly English.", {{"en", 0.9}, {"zh", 0.1}}},
            {"Press the ア key to continue with the setup.", {{"en", 0.95}}},
            {"Press the 한 key to continue with the setup.", {{"en", 0.95}}},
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

TableRecognizer recognizer;

} // namespace

TEST(OnDeviceLanguageChecks, normalisesCodesToTheirComparableBase) {
    // Everything from the first hyphen or underscore on is dropped, so pt-BR-x becomes pt. Letter
    // case is left alone: EN-us gives EN, not en.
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
        // False where the answer must come without asking for the text's language.
        bool mayReadText;
    };
    // The comparable base is not enough for Chinese: zh-Hant and zh-Hans share zh yet must count
    // as different, while plain zh and zh_CN are taken as the simplified script. The single
    // character 한 is absent from the recogniser's table, so its match has to come from the text
    // itself and not from a hypothesis.
    const Case cases[] = {
        // Configured sources decide by the codes alone.
        {"anything", "en", "en", true, false},
        {"anything", "en_US", "en", true, false},
        {"anything", "en", "de", false, false},
        {"anything", "zh-Hant", "zh-Hans", false, false},
        {"anything", "zh-Hans", "zh", true, false},
        {"anything", "zh-Hant", "zh", false, false},
        {"anything", "zh_CN", "zh-Hans", true, false},
        // "auto": only Chinese, Japanese and Korean targets can match, and there the language
        // of the whole text decides.
        {"これは日本語の文章です。", "auto", "ja", true, true},
        {"한국어 문장입니다.", "auto", "ko", true, true},
        {"한", "auto", "ko", true, true},
        {"今天的天气很好。", "auto", "zh-Hans", true, true},
        {"今天的天气很好。", "auto", "zh", true, true},
        {"今天的天氣很好。", "auto", "zh-Hans", false, true},
        {"The weather is lovely today.", "auto", "zh-Hans", false, true},
        // One Han, kana or Hangul character inside another language is not enough.
        {"Hello 世界, this sentence is mostly English.", "auto", "zh-Hans", false, true},
        {"Press the ア key to continue with the setup.", "auto", "ja", false, true},
        {"Press the 한 key to continue with the setup.", "auto", "ko", false, true},
        // Any other target is translated whatever the text is, even in that very language.
        {"The weather is lovely today.", "auto", "en", false, false},
        {"The weather is lovely today.", "auto", "en-GB", false, false},
        {"Das Wetter ist heute schön.", "auto", "de", false, false},
        {"これは日本語の文章です。", "auto", "fr", false, false},
        // Nothing to detect, or nothing to compare with.
        {"12345", "auto", "ja", false, true},
        {"", "auto", "ko", false, true},
        {"The weather is lovely today.", "auto", "auto", false, false},
        {"The weather is lovely today.", "en", "auto", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.source + "→" + c.target);
        // Taken anew for each row, since the shared recogniser's count carries over from earlier
        // rows and tests.
        const int askedBefore = recognizer.asked;
        EXPECT_EQ(
            Checks::shouldReturnSourceWithoutTranslation(c.text, c.source, c.target, recognizer),
            c.same);
        // Checked in one direction only: a row with mayReadText set permits the question but does
        // not demand it.
        if (!c.mayReadText) {
            EXPECT_EQ(recognizer.asked, askedBefore) << "the text was read";
        }
    }
}

TEST(OnDeviceLanguageChecks, choosesTheLanguagesHandedToTheTranslator) {
    // The recogniser knows nothing of this text, so en can only be the configured source passed
    // through.
    EXPECT_EQ(Checks::translatorSourceLanguage("whatever", "en", "es", recognizer), "en");
    EXPECT_EQ(
        Checks::translatorSourceLanguage("The weather is lovely today.", "auto", "es", recognizer),
        "en");
    EXPECT_EQ(Checks::translatorSourceLanguage("12345", "auto", "es", recognizer), std::nullopt)
        << "an undetectable text leaves the source open";
    EXPECT_EQ(Checks::translatorSourceLanguage("   ", "auto", "es", recognizer), std::nullopt);

    EXPECT_EQ(Checks::translatorTargetLanguage("es"), "es");
    // The script subtag has to survive here, unlike in normalizedLanguageCode, which would cut
    // this to zh and lose the traditional script.
    EXPECT_EQ(Checks::translatorTargetLanguage("zh-Hant"), "zh-Hant");
    EXPECT_EQ(Checks::translatorTargetLanguage("auto"), std::nullopt);
    // An empty target is treated like auto: no language is named, so none is handed on.
    EXPECT_EQ(Checks::translatorTargetLanguage(""), std::nullopt);
}

TEST(OnDeviceLanguageChecks, minimalTagsKeepOnlyWhatNamesTheLanguage) {
    // Chinese ends as either zh or zh-Hant. A region decides only where no script is given: zh-HK
    // becomes zh-Hant, but zh-Hans-HK becomes zh because its script outranks the region.
    const std::pair<const char*, const char*> cases[] = {
        {"en", "en"},         {"en-US", "en"},      {"en_GB", "en"},      {"fr", "fr"},
        {"zh", "zh"},         {"zh-Hans", "zh"},    {"zh-CN", "zh"},      {"zh-Hant", "zh-Hant"},
        {"zh_TW", "zh-Hant"}, {"zh-HK", "zh-Hant"}, {"zh-Hans-HK", "zh"}, {"zh-Hant-TW", "zh-Hant"},
    };
    for (const auto& [tag, expected] : cases)
        EXPECT_EQ(Checks::minimalLanguageTag(tag), expected) << tag;
}
