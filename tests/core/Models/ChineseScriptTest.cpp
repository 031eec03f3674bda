/*
 * Checks the rules that decide which Chinese script a language tag means, whether a text is
 * already in the target's script, and when a text is converted. ChineseScript makes these
 * decisions and leaves the character mapping to a ChineseScriptConverter, passed in or taken from
 * the shared slot. The converters here are small fakes that map a few characters, echo, fail or
 * throw, and two of them note what they were given. When no conversion can be made, a text counts
 * as matching and a converted text is absent.
 */
#include "core/Models/ChineseScript.hpp"

#include "core/Base/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace quillora;
using Transform = ChineseScriptConverter::Transform;

namespace {

// A character-table converter that records what it was asked, so the tests can see when the
// rules convert, in which direction, and how much text they hand over.
class TableConverter : public ChineseScriptConverter {
public:
    struct Call {
        std::string text;
        Transform transform;
    };

    // Set before the converter is used; a failing call is still recorded.
    bool fails = false;

    std::optional<std::string> convert(std::string_view text, Transform transform) const override {
        {
            std::lock_guard lock(mutex_);
            // The text is copied because a string_view is valid just for the duration of the call.
            // The lock covers the list alone, so mapping runs outside it.
            calls_.push_back({std::string(text), transform});
        }
        if (fails) return std::nullopt;
        // Both 髮 and 發 become 发, so this direction loses information.
        static const std::map<char32_t, char32_t> toSimplified = {
            {U'頭', U'头'}, {U'髮', U'发'}, {U'發', U'发'}, {U'機', U'机'},
            {U'譯', U'译'}, {U'體', U'体'}, {U'繁', U'繁'}};
        // 发 has to pick one Traditional form and becomes 發, so 頭髮 taken to Simplified and back
        // gives 頭發. Characters missing from a table pass through unchanged.
        static const std::map<char32_t, char32_t> toTraditional = {
            {U'头', U'頭'}, {U'发', U'發'}, {U'机', U'機'}, {U'译', U'譯'}, {U'体', U'體'}};
        const auto& table =
            transform == Transform::traditionalToSimplified ? toSimplified : toTraditional;
        std::u32string out = unicode::codepoints(text);
        // The mapping works on code points, because a Han character takes several bytes in UTF-8.
        for (char32_t& c : out)
            if (auto it = table.find(c); it != table.end()) c = it->second;
        return unicode::fromCodepoints(out);
    }

    // Returns a copy made under the lock, so a caller's list does not change while it is
    // inspected.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Both members are mutable because convert is const in the interface and still has to record.
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

// Answers the text unchanged and notes how much it was given.
class EchoConverter : public ChineseScriptConverter {
public:
    mutable std::size_t lastSize = 0;
    std::optional<std::string> convert(std::string_view text, Transform) const override {
        lastSize = text.size();
        return std::string(text);
    }
};

class ThrowingConverter : public ChineseScriptConverter {
public:
    std::optional<std::string> convert(std::string_view, Transform) const override {
        // Stands for a converter that breaks with an exception; the rules must turn this into the
        // same answers as a failed conversion.
        throw std::runtime_error("broken");
    }
};

// Installs a converter as the shared one for one test and restores the previous one.
class ScopedSharedConverter {
public:
    // The previous converter is saved in the initialiser list, before the body replaces it. A null
    // pointer leaves no shared converter.
    explicit ScopedSharedConverter(std::shared_ptr<const ChineseScriptConverter> converter)
        : previous_(ChineseScriptConverter::shared()) {
        ChineseScriptConverter::setShared(std::move(converter));
    }
    // Restoring in the destructor also covers a test that returns early from a failed ASSERT.
    ~ScopedSharedConverter() { ChineseScriptConverter::setShared(previous_); }

private:
    std::shared_ptr<const ChineseScriptConverter> previous_;
};

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

// A tag's script shows in which of the two Chinese tags it shares a script with:
// Simplified shares only with zh-Hans, Traditional only with zh-Hant, no script with both.
TEST(ChineseScript, derivesTheScriptOfATag) {
    enum Script { simplified, traditional, none };
    struct Case {
        std::string tag;
        Script script;
    };
    // A script in the tag outranks the region: zh-Hans-HK is Simplified although HK alone means
    // Traditional. Letter case and underscores make no difference. Subtags are compared whole, so
    // "zhuang" is not Chinese and "TWX" is not TW, which leaves plain zh and its Simplified
    // default.
    const std::vector<Case> cases = {
        {"zh-Hans", simplified},
        {"zh-Hant", traditional},
        {"zh_TW", traditional},
        {"ZH-HK", traditional},
        {"zh-MO", traditional},
        {"zh-Hans-HK", simplified},
        {"zh-Hant-CN", traditional},
        {"zh-CN", simplified},
        {"zh-SG", simplified},
        {"zh-MY", simplified},
        {"ZH_HANT", traditional},
        {"zh-yue-Hant", traditional},
        {"zh", simplified},
        {"ZH", simplified},
        {"zh-yue", simplified},
        {"zhuang", none},
        {"en", none},
        {"ja-Hant", none},
        {"", none},
        {"zh-TWX", simplified},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChineseScript::tagsShareScript(c.tag, "zh-Hans"), c.script != traditional)
            << c.tag;
        EXPECT_EQ(ChineseScript::tagsShareScript(c.tag, "zh-Hant"), c.script != simplified)
            << c.tag;
    }
}

TEST(ChineseScript, tagsShareScriptUnlessBothAreChineseOfDifferentScripts) {
    // Plain zh counts as Simplified when tags are compared, whereas as the target of a text it
    // names no script.
    EXPECT_FALSE(ChineseScript::tagsShareScript("zh", "zh-Hant"));
    EXPECT_FALSE(ChineseScript::tagsShareScript("zh-TW", "zh-CN"));
    EXPECT_TRUE(ChineseScript::tagsShareScript("zh-TW", "zh-Hant"));
    EXPECT_TRUE(ChineseScript::tagsShareScript("zh", "zh-Hans"));
    EXPECT_TRUE(ChineseScript::tagsShareScript("en", "zh-Hant"));
    EXPECT_TRUE(ChineseScript::tagsShareScript("en", "fr"));
}

TEST(ChineseScript, textMatchesTargetCompareAgainstTheConvertedSample) {
    TableConverter converter;
    struct Case {
        std::string text, target;
        bool matches;
    };
    // The text matches if converting it to the target's script changes nothing. 頭髮和發展 becomes
    // 头发和发展 for zh-Hans, which differs, so it does not match; for zh-Hant it stays as it is and
    // matches.
    const std::vector<Case> cases = {
        {"頭髮和發展", "zh-Hans", false},
        {"頭髮和發展", "zh-Hant", true},
        {"头发和发展", "zh-Hans", true},
        {"头发和发展", "zh-Hant", false},
        {"頭髮和發展", "zh-TW", true},
        {"头发和发展", "zh_HK", false},
        {"Only Latin letters", "zh-Hant", true},
        {"", "zh-Hans", true},
        // Plain zh and non-Chinese targets name no script: anything matches.
        {"頭髮和發展", "zh", true},
        {"头发和发展", "en", true},
        {"頭髮和發展", "ja", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChineseScript::textMatchesTarget(c.text, c.target, converter), c.matches)
            << c.text << " → " << c.target;
}

TEST(ChineseScript, textMatchesTargetConvertsOnlyTheFirstHanCharacters) {
    TableConverter converter;
    // 160 Simplified characters, interleaved with Latin and punctuation, then Traditional ones.
    std::string text = repeat("头 a，", ChineseScript::matchSampleLimit) + repeat("頭髮", 1000);
    // The sample is full before the 2000 Traditional characters begin, so they have no effect on
    // the answer.
    EXPECT_TRUE(ChineseScript::textMatchesTarget(text, "zh-Hans", converter));
    ASSERT_EQ(converter.calls().size(), 1u);
    // The sample holds Han characters alone: the space, the letter and the comma are neither
    // passed on nor counted.
    EXPECT_EQ(converter.calls()[0].text, repeat("头", ChineseScript::matchSampleLimit));
    EXPECT_EQ(converter.calls()[0].transform, Transform::traditionalToSimplified);

    // A Traditional character inside the sample is seen.
    std::string early = repeat("头", 159) + "頭" + repeat("头", 10);
    // The Traditional character is the 160th, the last one inside the sample, so a limit one lower
    // would miss it.
    EXPECT_FALSE(ChineseScript::textMatchesTarget(early, "zh-Hans", converter));
}

TEST(ChineseScript, textMatchesTargetAsksNothingWithoutAScriptOrHanCharacters) {
    TableConverter converter;
    EXPECT_TRUE(ChineseScript::textMatchesTarget("頭髮", "zh", converter));
    EXPECT_TRUE(ChineseScript::textMatchesTarget("頭髮", "en", converter));
    EXPECT_TRUE(
        ChineseScript::textMatchesTarget("Latin, かな, 한글, \U00020000", "zh-Hant", converter));
    // The converter must not be called at all here: the answer is known from the target or from
    // the lack of Han characters. Kana, Hangul and U+20000 do not count as Han.
    EXPECT_TRUE(converter.calls().empty());
}

TEST(ChineseScript, textMatchesTargetWhenTheConversionCannotBeMade) {
    TableConverter failing;
    failing.fails = true;
    // With no converted text to compare against, the answer is a match, and an exception from the
    // converter must not reach the caller.
    EXPECT_TRUE(ChineseScript::textMatchesTarget("頭髮", "zh-Hans", failing));
    EXPECT_TRUE(ChineseScript::textMatchesTarget("頭髮", "zh-Hans", ThrowingConverter()));
    ScopedSharedConverter none(nullptr);
    // The form without a converter argument uses the shared one, which is null here.
    EXPECT_TRUE(ChineseScript::textMatchesTarget("頭髮", "zh-Hans"));
}

TEST(ChineseScript, convertedTextTable) {
    TableConverter converter;
    struct Case {
        std::string text, source, target;
        std::optional<std::string> converted;
    };
    // A result needs a Chinese source, a target that names a script and at least one Han
    // character. The target alone sets the direction, and Latin text around the Han characters is
    // kept. A result may equal its input, as for U+F900, so its presence does not mean that
    // something changed.
    const std::vector<Case> cases = {
        {"头发 and 机器翻译!", "zh-Hans", "zh-Hant", "頭發 and 機器翻譯!"},
        {"頭髮", "zh-Hant", "zh-Hans", "头发"},
        // A plain zh source counts as Simplified.
        {"机器", "zh", "zh-Hant", "機器"},
        {"机器", "zh-CN", "zh-TW", "機器"},
        // The scripts are not compared: stray Traditional characters become Simplified.
        {"头發", "zh-Hans", "zh-Hans", "头发"},
        // A compatibility ideograph counts as Han.
        {"\uF900", "zh-Hans", "zh-Hant", "\uF900"},
        {"机器", "en", "zh-Hant", std::nullopt},
        {"机器", "zhuang", "zh-Hant", std::nullopt},
        {"机器", "zh-Hans", "zh", std::nullopt},
        {"机器", "zh-Hans", "en", std::nullopt},
        {"no Han here", "zh-Hans", "zh-Hant", std::nullopt},
        {"かなと한글", "zh-Hans", "zh-Hant", std::nullopt},
        // Extension B ideographs are not Han characters for script conversion.
        {"\U00020000\U00020001", "zh-Hans", "zh-Hant", std::nullopt},
        {"", "zh-Hans", "zh-Hant", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChineseScript::convertedText(c.text, c.source, c.target, converter), c.converted)
            << c.text << " " << c.source << " → " << c.target;
}

TEST(ChineseScript, convertedTextIsAbsentWhenTheConversionCannotBeMade) {
    TableConverter failing;
    failing.fails = true;
    EXPECT_EQ(ChineseScript::convertedText("头发", "zh-Hans", "zh-Hant", failing), std::nullopt);
    EXPECT_EQ(ChineseScript::convertedText("头发", "zh-Hans", "zh-Hant", ThrowingConverter()),
              std::nullopt);
    ScopedSharedConverter none(nullptr);
    EXPECT_EQ(ChineseScript::convertedText("头发", "zh-Hans", "zh-Hant"), std::nullopt);
}

TEST(ChineseScript, usesTheSharedConverter) {
    auto converter = std::make_shared<TableConverter>();
    ScopedSharedConverter installed(converter);
    EXPECT_EQ(ChineseScript::convertedText("机器", "zh-Hans", "zh-Hant"), "機器");
    EXPECT_FALSE(ChineseScript::textMatchesTarget("機器", "zh-Hans"));
    // One call comes from each of the two functions, which shows that both went to the installed
    // object.
    EXPECT_EQ(converter->calls().size(), 2u);
}

TEST(ChineseScript, handlesAMegabyteLine) {
    TableConverter converter;
    // The character takes 3 bytes, so 349525 of them make 1048575 bytes, just under a megabyte.
    // The sample must still stop at its limit.
    const std::string line = repeat("頭", (1u << 20) / 3);
    EXPECT_FALSE(ChineseScript::textMatchesTarget(line, "zh-Hans", converter));
    ASSERT_EQ(converter.calls().size(), 1u);
    EXPECT_EQ(unicode::codepoints(converter.calls()[0].text).size(),
              ChineseScript::matchSampleLimit);

    // The only Han character is the last one: the whole line goes to the converter.
    EchoConverter echo;
    // Unlike the matching check, convertedText passes the text on uncut, Latin letters included.
    const std::string latin = std::string(1u << 20, 'a') + "頭";
    EXPECT_EQ(ChineseScript::convertedText(latin, "zh-Hant", "zh-Hans", echo), latin);
    EXPECT_EQ(echo.lastSize, latin.size());
}

TEST(ChineseScript, isHanCoversTheThreeBlocks) {
    // These are the first and last code points of the ranges 4E00–9FFF, 3400–4DBF and F900–FAFF.
    for (char32_t c : {U'\u4E00', U'\u9FFF', U'\u3400', U'\u4DBF', U'\uF900', U'\uFAFF'})
        EXPECT_TRUE(ChineseScript::isHan(c)) << static_cast<unsigned>(c);
    // The first five lie directly beside those ranges, so a bound that is off by one there is
    // caught.
    for (char32_t c :
         {U'\u33FF', U'\u4DC0', U'\uA000', U'\uF8FF', U'\uFB00', U'\U00020000', U'a', U'か'})
        EXPECT_FALSE(ChineseScript::isHan(c)) << static_cast<unsigned>(c);
}
