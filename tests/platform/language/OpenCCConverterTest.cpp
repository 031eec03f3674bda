// Chinese script conversion with the real OpenCC data in /usr/share/opencc.
#include "platform/language/OpenCCConverter.hpp"

#include "core/Models/ChineseScript.hpp"
#include "tests/support/MemoryLogSink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace quillora;
using quillora::platform::OpenCCConverter;
using Transform = ChineseScriptConverter::Transform;

namespace {

// One converter for the whole binary, as the application keeps one: loading costs ~40 ms.
const OpenCCConverter& converter() {
    // Built on the first call and reused after that. Initialization of a function-local static is
    // thread-safe in C++.
    static const OpenCCConverter instance;
    return instance;
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

TEST(OpenCCConverter, convertsPhrasesNotJustCharacters) {
    struct Case {
        std::string text;
        Transform transform;
        std::string converted;
    };
    // Empty input must come back as an empty string, which is a different result from nullopt, the
    // sign of a failed conversion.
    const std::vector<Case> cases = {
        // One Simplified 发 is two Traditional characters, told apart by the phrase.
        {"头发和发展", Transform::simplifiedToTraditional, "頭髮和發展"},
        {"头发和发展都用了发字。", Transform::simplifiedToTraditional, "頭髮和發展都用了發字。"},
        {"机器翻译让阅读更轻松", Transform::simplifiedToTraditional, "機器翻譯讓閱讀更輕鬆"},
        {"機器翻譯", Transform::traditionalToSimplified, "机器翻译"},
        {"頭髮和發展", Transform::traditionalToSimplified, "头发和发展"},
        // Latin, digits, kana and Hangul pass through.
        {"OpenCC 1.1 かな 한글 头发", Transform::simplifiedToTraditional,
         "OpenCC 1.1 かな 한글 頭髮"},
        {"", Transform::simplifiedToTraditional, ""},
        // Text already in the target script stays as it is.
        {"機器翻譯", Transform::simplifiedToTraditional, "機器翻譯"},
        {"机器翻译", Transform::traditionalToSimplified, "机器翻译"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(converter().convert(c.text, c.transform), c.converted) << c.text;
}

TEST(OpenCCConverter, keepsTextAfterANulCharacterAndRepairsInvalidUTF8) {
    using namespace std::string_literals;
    // The s suffix gives the literal its full length. As a plain C string it would end at the
    // first NUL, and only 头发 would be tested.
    EXPECT_EQ(converter().convert("头发\0发展"s, Transform::simplifiedToTraditional),
              "頭髮\0發展"s);
    // NULs at the very start and end, and two in a row, must keep their number and place.
    EXPECT_EQ(converter().convert("\0\0头发\0"s, Transform::simplifiedToTraditional),
              "\0\0頭髮\0"s);
    // The byte 0xFF never occurs in valid UTF-8. It becomes one U+FFFD, and 发展 after it is still
    // converted as a phrase.
    EXPECT_EQ(converter().convert("头\xff发展", Transform::simplifiedToTraditional),
              "頭\uFFFD發展");
}

TEST(OpenCCConverter, missingDataMeansNoConversion) {
    test::ScopedLogCapture log;
    // Construction succeeds even though neither configuration exists; the failure shows only as
    // nullopt from convert.
    OpenCCConverter broken("no-such-config.json", "no-such-config.json");
    EXPECT_EQ(broken.convert("头发", Transform::simplifiedToTraditional), std::nullopt);
    EXPECT_EQ(broken.convert("頭髮", Transform::traditionalToSimplified), std::nullopt);
    // Repeats the first direction: logging on each call would leave three records, not two. Both
    // directions name the same file here and are still reported separately.
    EXPECT_EQ(broken.convert("头发", Transform::simplifiedToTraditional), std::nullopt);
    // Reported once per configuration, not once per call.
    EXPECT_EQ(log.sink().records().size(), 2u);
    // The rules read a conversion that cannot be made as "nothing to convert".
    EXPECT_TRUE(ChineseScript::textMatchesTarget("頭髮", "zh-Hans", broken));
    // Here a failed conversion gives the caller nullopt, never the unconverted text.
    EXPECT_EQ(ChineseScript::convertedText("头发", "zh-Hans", "zh-Hant", broken), std::nullopt);
}

TEST(OpenCCConverter, servesSeveralThreadsAtOnce) {
    // The shared converter may already be loaded by an earlier test, so only a new one can put the
    // first load under contention.
    OpenCCConverter fresh; // loaded by whichever thread comes first
    std::vector<std::thread> threads;
    // One int per thread, so the threads write to separate elements and need no lock.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 100; ++round) {
                // Neighbouring threads start in opposite directions: in round 0 thread 0 converts
                // to Traditional and thread 1 to Simplified, so both configurations are first
                // needed at about the same time.
                bool toTraditional = (t + round) % 2 == 0;
                auto out = toTraditional
                               ? fresh.convert("头发和发展", Transform::simplifiedToTraditional)
                               : fresh.convert("機器翻譯", Transform::traditionalToSimplified);
                // An empty optional compares unequal to any string, so a failed conversion counts
                // as wrong too.
                if (out != (toTraditional ? "頭髮和發展" : "机器翻译")) ++wrong[t];
            }
        });
    for (auto& thread : threads)
        thread.join();
    // The counters are read only after the joins, when no thread can still be writing them.
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(ChineseScriptWithOpenCC, convertsBetweenChineseTags) {
    struct Case {
        std::string text, source, target;
        std::optional<std::string> converted;
    };
    // zh-TW counts as Traditional; zh-CN and a bare zh count as Simplified. That is why zh-Hans to
    // zh has nothing to convert and gives nullopt, as do a source that is not Chinese and a text
    // without Han characters.
    const std::vector<Case> cases = {
        {"头发和发展", "zh-Hans", "zh-Hant", "頭髮和發展"},
        {"頭髮和發展", "zh-Hant", "zh-Hans", "头发和发展"},
        {"機器翻譯", "zh-TW", "zh-CN", "机器翻译"},
        {"机器翻译", "zh", "zh-Hant", "機器翻譯"},
        {"机器翻译", "zh-Hans", "zh", std::nullopt},
        {"机器翻译", "en", "zh-Hant", std::nullopt},
        {"no Han characters", "zh-Hans", "zh-Hant", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChineseScript::convertedText(c.text, c.source, c.target, converter()),
                  c.converted)
            << c.text << " " << c.source << " → " << c.target;
}

TEST(ChineseScriptWithOpenCC, textMatchesTarget) {
    EXPECT_FALSE(ChineseScript::textMatchesTarget("機器翻譯讓閱讀更輕鬆", "zh-Hans", converter()));
    EXPECT_TRUE(ChineseScript::textMatchesTarget("機器翻譯讓閱讀更輕鬆", "zh-Hant", converter()));
    EXPECT_TRUE(ChineseScript::textMatchesTarget("机器翻译让阅读更轻松", "zh-Hans", converter()));
    EXPECT_FALSE(ChineseScript::textMatchesTarget("机器翻译让阅读更轻松", "zh-Hant", converter()));
    // Without Han characters nothing can be in the wrong script, so the text matches.
    EXPECT_TRUE(ChineseScript::textMatchesTarget("Only Latin letters", "zh-Hant", converter()));
    // Only the first 160 Han characters are looked at.
    std::string late = repeat("机器翻译", 40) + repeat("機器翻譯", 1000);
    // 40 repeats of four characters fill the 160 exactly, so the 4000 Traditional characters
    // behind them do not count.
    EXPECT_TRUE(ChineseScript::textMatchesTarget(late, "zh-Hans", converter()));
    // 39 repeats make 156 characters, which puts the Traditional ones at places 157 to 160, just
    // inside the limit.
    EXPECT_FALSE(ChineseScript::textMatchesTarget(repeat("机器翻译", 39) + "機器翻譯", "zh-Hans",
                                                  converter()));
}

TEST(ChineseScriptWithOpenCC, convertsALongLineWhole) {
    // Five characters of three bytes make 15 bytes, so 17476 repeats give 262140 bytes, just under
    // 256 KiB.
    std::string line = repeat("头发和发展", (256u << 10) / 15);
    auto converted = ChineseScript::convertedText(line, "zh-Hans", "zh-Hant", converter());
    // Must be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(converted);
    EXPECT_EQ(*converted, repeat("頭髮和發展", (256u << 10) / 15));
}
