// The CLD2 recogniser alone, and source-language detection with it: what the user meets.
#include "platform/language/CLD2LanguageRecognizer.hpp"

#include "core/Models/TranslationSourceDetector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace quillora;
using quillora::platform::CLD2LanguageRecognizer;

namespace {

// Repeats `s` n times and reserves the full size first, so the megabyte texts below are built
// without repeated reallocation. With n = 0 the result is empty.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

struct Sentence {
    std::string text;
    std::string language; // what CLD2 names
    std::string code;     // what the detector answers
};

// Built on first use, which C++ makes safe between threads, and only read afterwards. That is why
// the worker threads below can share it without a lock. `language` and `code` differ in the
// simplified Chinese row, where "zh" becomes "zh-Hans".
const std::vector<Sentence>& sentences() {
    static const std::vector<Sentence> table = {
        {"The quick brown fox jumps over the lazy dog near the river bank.", "en", "en"},
        {"Bonjour tout le monde, je voudrais un café s'il vous plaît.", "fr", "fr"},
        {"Guten Morgen, wie geht es Ihnen heute? Ich hoffe, es geht Ihnen gut.", "de", "de"},
        {"Hola, ¿cómo estás? Espero que tengas un buen día.", "es", "es"},
        {"Привет, как дела? Сегодня хорошая погода.", "ru", "ru"},
        {"これは日本語の文章です。機械翻訳をテストします。", "ja", "ja"},
        {"오늘은 날씨가 아주 좋습니다. 공원에 산책하러 갑시다.", "ko", "ko"},
        {"这是一个关于机器翻译的简单句子，我们用它来测试。", "zh", "zh-Hans"},
        {"這是一個關於機器翻譯的簡單句子，我們用它來測試。", "zh-Hant", "zh-Hant"},
    };
    return table;
}

} // namespace

TEST(CLD2LanguageRecognizer, namesTheLanguageOfWholeSentences) {
    CLD2LanguageRecognizer recognizer;
    for (const Sentence& s : sentences()) {
        auto found = recognizer.languageHypotheses(s.text, 5);
        // ASSERT, because the next lines read `found[0]`, which an empty result does not have.
        ASSERT_FALSE(found.empty()) << s.text;
        EXPECT_EQ(found[0].language, s.language) << s.text;
        EXPECT_GT(found[0].probability, 0.9) << s.text;
        EXPECT_LE(found[0].probability, 1.0) << s.text;
    }
}

TEST(CLD2LanguageRecognizer, findsNothingInTooShortOrEmptyText) {
    CLD2LanguageRecognizer recognizer;
    // Short words and text without letters must give no guess at all, even where a reader would
    // know the language. The detector's answers for such text come from the script, as the cases
    // further down show.
    for (const std::string text : {"hello", "你好", "翻訳", "", "   ", "12345"})
        EXPECT_TRUE(recognizer.languageHypotheses(text, 5).empty()) << text;
    // This sentence is recognised in the test above, so the empty result comes from the limit of 0
    // alone.
    EXPECT_TRUE(recognizer.languageHypotheses(sentences()[0].text, 0).empty());
}

TEST(CLD2LanguageRecognizer, readsInvalidUTF8AsReplacementCharacters) {
    CLD2LanguageRecognizer recognizer;
    // CLD2 itself gives up on the whole text at the first invalid byte.
    std::string text =
        "Bonjour tout le monde, \xff\xfe je voudrais un café s'il vous plaît, merci beaucoup.";
    // The two invalid bytes sit inside a French sentence, and the answer must still be French, so
    // the text on both sides of them has to count.
    auto found = recognizer.languageHypotheses(text, 3);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].language, "fr");
}

TEST(CLD2LanguageRecognizer, listsAtMostTheNumberAskedFor) {
    CLD2LanguageRecognizer recognizer;
    // English, French and German in one text. The limit of 5 is above what is there, so two or
    // three results are accepted, as a short part may not be reported. The limit of 1 must then
    // cut the same text to exactly one.
    const std::string mixed =
        sentences()[0].text + " " + sentences()[1].text + " " + sentences()[2].text;
    auto three = recognizer.languageHypotheses(mixed, 5);
    EXPECT_GE(three.size(), 2u);
    EXPECT_LE(three.size(), 3u);
    EXPECT_EQ(recognizer.languageHypotheses(mixed, 1).size(), 1u);
}

TEST(CLD2LanguageRecognizer, servesSeveralThreadsAtOnce) {
    CLD2LanguageRecognizer recognizer;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, which needs no lock for a vector of int, and the
    // counts are read after the joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // The offset by `t` makes the threads work on different languages at the same
                // time: with 9 sentences, thread 7 starts at index 7 and is back at (7 + 2) % 9 =
                // 0 in round 2. A result mixed up between threads would then show as a wrong
                // language.
                const Sentence& s = sentences()[(t + round) % sentences().size()];
                auto found = recognizer.languageHypotheses(s.text, 3);
                if (found.empty() || found[0].language != s.language) ++wrong[t];
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(SourceDetectionWithCLD2, detectsSentencesInTheSupportedLanguages) {
    CLD2LanguageRecognizer recognizer;
    for (const Sentence& s : sentences()) {
        // The overload without a target, which must give the same answer as the one with a target
        // below.
        EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(s.text, "auto", recognizer), s.code)
            << s.text;
        // Into a language of another family the sentence's own language is the answer.
        const std::string target = s.code == "en" ? "zh-Hans" : "en";
        EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(s.text, "auto", target, recognizer),
                  s.code)
            << s.text;
    }
    // Portuguese has no supported code: its Latin letters make it English.
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(
                  "Olá, como você está? Espero que tenha um ótimo dia hoje.", "auto", "zh-Hans",
                  recognizer),
              "en");
}

TEST(SourceDetectionWithCLD2, scriptsDecideShortAndMixedText) {
    CLD2LanguageRecognizer recognizer;
    // An empty `code` means that the detector must give no answer, as for blanks or digits alone.
    struct Case {
        std::string text, target;
        std::optional<std::string> code;
    };
    // The target can decide mixed text: the same English and Chinese sentence counts as "en" when
    // translated into Chinese and as "zh-Hans" when translated into English. Han characters
    // without kana count as Chinese, so "翻訳" gives "zh-Hans" while "こんにちは" gives "ja". A link on
    // its own gives "en", but it does not outweigh the Chinese around it.
    const std::vector<Case> cases = {
        {"hello", "zh-Hans", "en"},
        {"你好", "en", "zh-Hans"},
        {"翻訳", "en", "zh-Hans"},
        {"こんにちは", "zh-Hans", "ja"},
        {"안녕", "zh-Hans", "ko"},
        {"I love 机器翻译 very much", "zh-Hans", "en"},
        {"I love 机器翻译 very much", "en", "zh-Hans"},
        {"我喜欢用 app 翻译", "zh-Hans", "zh-Hans"},
        {"我们说한국어也说中文", "zh-Hant", "ko"},
        {"https://example.com/docs", "zh-Hans", "en"},
        {"请访问 https://example.com/docs 查看说明", "en", "zh-Hans"},
        {" \n\t", "zh-Hans", std::nullopt},
        {"12345", "zh-Hans", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            TranslationSourceDetector::sourceLanguageCode(c.text, "auto", c.target, recognizer),
            c.code)
            << c.text << " → " << c.target;
}

TEST(SourceDetectionWithCLD2, handlesAMegabyteLineWithoutSpaces) {
    CLD2LanguageRecognizer recognizer;
    // The counts keep each text near 1,048,576 bytes: "a@" has 2 bytes, "字" has 3 in UTF-8, and
    // the six characters of the last case have 18, so 58,254 repeats make 1,048,572 bytes.
    const std::size_t megabyte = 1u << 20;
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(std::string(megabyte, 'a'), "auto",
                                                            "zh-Hans", recognizer),
              "en");
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(repeat("a@", megabyte / 2), "auto",
                                                            "zh-Hans", recognizer),
              "en");
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(repeat("字", megabyte / 3), "auto",
                                                            "en", recognizer),
              "zh-Hans");
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(repeat("测试机器翻译", megabyte / 18),
                                                            "auto", recognizer),
              "zh-Hans");
}
