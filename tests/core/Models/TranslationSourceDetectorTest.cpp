/*
 * Tests how the source language of a text is worked out, using scripted recognisers in place of a
 * real one. A source other than "auto" is returned untouched; otherwise the text is trimmed and
 * the short form asks for one hypothesis, falling back on the scripts in the text. The form with a
 * target first removes addresses, then asks for five candidates and seeks a language outside the
 * target's family. If that finds nothing, it judges the whole text as the short form does. Further
 * tests hold the address scanner to a regular expression and to very long lines.
 */
#include "core/Models/TranslationSourceDetector.hpp"

#include <gtest/gtest.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace quillora;
using Hypotheses = std::vector<LanguageHypothesis>;

namespace {

// A recogniser whose answers the test scripts, recording every call (text and the number of
// hypotheses asked for). By default it answers the same list to every call, cut to the
// number asked for, as a real recogniser would.
class ScriptedRecognizer : public LanguageRecognizer {
public:
    // Owns a copy of the text, because the view passed to the recogniser need not outlive the
    // call.
    struct Call {
        std::string text;
        std::size_t maximum;
    };
    using Answer = std::function<Hypotheses(std::string_view text, std::size_t maximum)>;

    explicit ScriptedRecognizer(Hypotheses listed = {}) {
        // The list is captured by value, since the constructor's parameter is gone by the time the
        // answer is asked for.
        answer_ = [listed](std::string_view, std::size_t maximum) {
            Hypotheses out = listed;
            if (out.size() > maximum) out.resize(maximum);
            return out;
        };
    }
    explicit ScriptedRecognizer(Answer answer) : answer_(std::move(answer)) {}

    Hypotheses languageHypotheses(std::string_view text, std::size_t maximum) const override {
        {
            // The lock covers the recording and is released before the answer runs, so an answer
            // that reads calls() would not deadlock.
            std::lock_guard lock(mutex_);
            calls_.push_back({std::string(text), maximum});
        }
        return answer_(text, maximum);
    }

    std::vector<Call> calls() const {
        // Returns a copy made under the lock, so the caller can read it while further calls are
        // being recorded.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    Answer answer_;
    // Mutable, with the list below, because the recogniser's interface is const and recording
    // still has to change them.
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

// Fails on every call, to show that an exception from a recogniser does not reach the caller of
// the detector.
class ThrowingRecognizer : public LanguageRecognizer {
public:
    Hypotheses languageHypotheses(std::string_view, std::size_t) const override {
        throw std::runtime_error("recogniser failed");
    }
};

// Installs a shared recogniser for the length of a scope. The shared one is process-wide, so the
// destructor puts the former one back even when a failed ASSERT leaves the test early.
class ScopedSharedRecognizer {
public:
    // The initialiser list saves the current recogniser before the body replaces it; the other way
    // round, the old one would be lost.
    explicit ScopedSharedRecognizer(std::shared_ptr<const LanguageRecognizer> recognizer)
        : previous_(LanguageRecognizer::shared()) {
        LanguageRecognizer::setShared(std::move(recognizer));
    }
    ~ScopedSharedRecognizer() { LanguageRecognizer::setShared(previous_); }

private:
    std::shared_ptr<const LanguageRecognizer> previous_;
};

using Code = std::optional<std::string>;

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    // Reserving the full size avoids repeated growth when the megabyte lines are built.
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// The address pattern run by ICU's regular-expression engine (the engine of the platform
// regular expressions the rules were written for): the reference for removingAddresses.
std::string removingAddressesByRegex(const std::string& text) {
    // ICU reports errors through this status and not by exceptions, and calls made after a failure
    // do nothing. One check at the end therefore covers both the pattern and the replacement.
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to its input, which must outlive it.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    icu::RegexMatcher matcher(u"(https?://\\S+|www\\.\\S+|\\S+@\\S+\\.\\S+)", input, 0, status);
    icu::UnicodeString replaced = matcher.replaceAll(u" ", status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

} // namespace

TEST(TranslationSourceDetector, answersAConfiguredSourceUnchanged) {
    ScriptedRecognizer recognizer({{"fr", 0.99}});
    // Only the exact lower-case "auto" asks for detection. "Auto", "AUTO" and the empty string are
    // taken as configured sources and returned as they are, even for blank text.
    for (const std::string source : {"ja", "Auto", "AUTO", "xx-unknown", ""}) {
        for (const std::string text : {"", "   ", "Bonjour tout le monde"}) {
            EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(text, source, recognizer),
                      source);
            EXPECT_EQ(
                TranslationSourceDetector::sourceLanguageCode(text, source, "zh-Hans", recognizer),
                source);
        }
    }
    // A configured source must not cost a recogniser call.
    EXPECT_TRUE(recognizer.calls().empty());
}

TEST(TranslationSourceDetector, blankTextHasNoLanguage) {
    ScriptedRecognizer recognizer({{"en", 0.99}});
    // Trimming has to know Unicode blanks too: the last text is an ideographic space, a no-break
    // space and a line separator.
    for (const std::string text : {"", " ", " \n\t\r ", "\u3000\u00A0\u2028"}) {
        EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(text, "auto", recognizer),
                  std::nullopt);
        EXPECT_EQ(
            TranslationSourceDetector::sourceLanguageCode(text, "auto", "zh-Hans", recognizer),
            std::nullopt);
    }
    // The recogniser would have said English, so blank text must be settled before it is asked.
    EXPECT_TRUE(recognizer.calls().empty());
}

// With nothing from the recogniser, the scripts of the text decide.
TEST(TranslationSourceDetector, scriptEvidenceDecidesWhenTheRecognizerIsSilent) {
    NoLanguageRecognizer silent;
    struct Case {
        std::string text;
        Code code;
    };
    // The order is kana, Hangul, Han, then Latin, and one character of a stronger script can
    // decide: "日本語です" has three Han characters, yet its kana make it Japanese. Han alone always
    // reads as Simplified here, even for "這是繁體". "café" is English through its ASCII letters,
    // while "é" alone has none.
    const std::vector<Case> cases = {
        {"hello", "en"},
        {"你好", "zh-Hans"},
        {"翻訳", "zh-Hans"},
        {"這是繁體", "zh-Hans"},
        {"こんにちは", "ja"},
        {"カタカナ", "ja"},
        {"日本語です", "ja"}, // kana wins over Han
        {"안녕하세요", "ko"},
        {"ㅋㅋ", "ko"},                           // compatibility jamo
        {"\u1100\u1161", "ko"},                   // conjoining jamo
        {"한국어 漢字", "ko"},                    // Hangul wins over Han
        {"I love 机器翻译 very much", "zh-Hans"}, // Han wins over Latin
        {"\U00020000\U0002A6DF", "zh-Hans"},      // Extension B counts as Han here
        {"\u3400", "zh-Hans"},
        {"a", "en"},
        {"café", "en"},
        {"Привет, мир", std::nullopt}, // only the recogniser names Russian
        {"12345 !?", std::nullopt},
        {"🙂🙂", std::nullopt},
        {"é", std::nullopt}, // Latin letters are ASCII only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(c.text, "auto", silent), c.code)
            << c.text;
    }
}

TEST(TranslationSourceDetector, twoArgumentFormTrustsAConfidentSupportedHypothesis) {
    struct Case {
        Hypotheses listed;
        std::string text;
        Code code;
    };
    // The limit is 0.2 and is inclusive: 0.2 keeps French, 0.19 does not. Above it the hypothesis
    // beats the script, so "漢字" is Japanese at 0.3, while Korean at 0.1 is dropped and the Han
    // characters give Simplified Chinese. No script evidence is asked for in this form.
    const std::vector<Case> cases = {
        {{{"fr", 0.2}}, "Bonjour", "fr"},
        {{{"fr", 0.19}}, "Bonjour", "en"},          // too unsure: the script rules decide
        {{{"pt", 0.95}}, "Olá, tudo bem?", "en"},   // no supported code: script rules
        {{{"zh", 0.9}}, "這是繁體中文", "zh-Hans"}, // Chinese without a script is Simplified
        {{{"zh-Hant", 0.9}}, "這是繁體中文", "zh-Hant"},
        {{{"zh-Hant-TW", 0.9}}, "這是繁體中文", "zh-Hant"},
        {{{"zh-TW", 0.9}}, "這是繁體中文", "zh-Hans"}, // only a zh-Hant tag names Traditional
        {{{"en-US", 0.6}}, "howdy", "en"},
        {{{"ru", 0.7}}, "Привет", "ru"},
        {{{"ja", 0.3}}, "漢字", "ja"},
        {{{"ko", 0.1}}, "漢字", "zh-Hans"},
        {{{"xx", std::nan("")}}, "hello", "en"},
    };
    for (const Case& c : cases) {
        // A new recogniser for each case starts with an empty call list, which the counts below
        // depend on.
        ScriptedRecognizer recognizer(c.listed);
        // The added blanks show that the recogniser receives the trimmed text.
        EXPECT_EQ(
            TranslationSourceDetector::sourceLanguageCode("  " + c.text + "\n", "auto", recognizer),
            c.code)
            << c.text;
        // Stops before the indexing below if no call was recorded.
        ASSERT_EQ(recognizer.calls().size(), 1u);
        EXPECT_EQ(recognizer.calls()[0].text, c.text); // trimmed
        EXPECT_EQ(recognizer.calls()[0].maximum, 1u);
    }
}

TEST(TranslationSourceDetector, readsNoMoreHypothesesThanItAskedFor) {
    // A recogniser that lists more than it was asked for: only the first one listed counts.
    ScriptedRecognizer more([](std::string_view, std::size_t) {
        // French and Spanish are likelier, but one hypothesis was asked for. German comes first
        // and its 0.3 clears the limit, so choosing the best of the list would fail here.
        return Hypotheses{{"de", 0.3}, {"fr", 0.6}, {"es", 0.6}};
    });
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode("Hallo", "auto", more), "de");
}

// The three-argument form looks for the part of the text that needs translating into the target.
TEST(TranslationSourceDetector, threeArgumentFormPrefersALanguageOtherThanTheTarget) {
    struct Case {
        std::string name, text, target;
        Hypotheses listed;
        Code code;
    };
    // Candidates of the target's family, unsupported ones and those under 0.05 are passed over.
    // For "Olá, como você está hoje", Portuguese is unsupported and Spanish has 0.04, so the Latin
    // runs give English. For the Japanese text into Japanese, "zh" at 0.06 is accepted because the
    // kanji support it. With a target of "en-GB" English is skipped as the same family, and German
    // at 0.06 wins.
    const std::vector<Case> cases = {
        {"English sentence into Chinese",
         "The weather is lovely today",
         "zh-Hans",
         {{"en", 0.98}},
         "en"},
        {"French into English", "Bonjour tout le monde", "en", {{"fr", 0.97}}, "fr"},
        {"Japanese kanji count as Han evidence",
         "これは日本語の文章です",
         "ja",
         {{"ja", 0.9}, {"zh", 0.06}},
         "zh-Hans"},
        {"Japanese into Japanese, Traditional listed",
         "これは日本語の文章です",
         "ja",
         {{"ja", 0.9}, {"zh-Hant", 0.05}},
         "zh-Hant"},
        {"Japanese into Japanese, nothing else listed",
         "これは日本語の文章です",
         "ja",
         {{"ja", 0.98}},
         "zh-Hans"},
        {"Portuguese is skipped, Latin runs remain",
         "Olá, como você está hoje",
         "zh-Hans",
         {{"pt", 0.9}, {"es", 0.04}},
         "en"},
        {"Korean inside Chinese, listed",
         "我们说한국어也说中文",
         "zh-Hant",
         {{"zh-Hant", 0.8}, {"ko", 0.1}},
         "ko"},
        {"Korean inside Chinese, not listed",
         "我们说한국어也说中文",
         "zh-Hant",
         {{"zh-Hant", 0.9}},
         "ko"},
        {"English words inside Chinese",
         "我喜欢 machine translation 这个词",
         "zh-Hans",
         {{"zh", 0.8}},
         "en"},
        {"Chinese inside English", "I love 机器翻译 very much", "en", {{"zh", 0.39}}, "zh-Hans"},
        {"Mixed, into Chinese", "I love 机器翻译 very much", "zh-Hans", {{"zh", 0.39}}, "en"},
        {"Russian needs two Cyrillic runs", "Привет мир", "en", {{"ru", 0.9}}, "ru"},
        {"order by probability", "Guten Tag, bonjour", "zh-Hans", {{"de", 0.3}, {"fr", 0.6}}, "fr"},
        {"equal probabilities keep the listed order",
         "Guten Tag, bonjour",
         "zh-Hans",
         {{"de", 0.4}, {"fr", 0.4}},
         "de"},
        {"target family by prefix",
         "Hello there friends",
         "en-GB",
         {{"en", 0.9}, {"de", 0.06}},
         "de"},
        {"Chinese targets share the family", "这是简体中文", "zh-Hant", {{"zh", 0.9}}, "zh-Hans"},
    };
    for (const Case& c : cases) {
        ScriptedRecognizer recognizer(c.listed);
        EXPECT_EQ(
            TranslationSourceDetector::sourceLanguageCode(c.text, "auto", c.target, recognizer),
            c.code)
            << c.name;
        ASSERT_FALSE(recognizer.calls().empty()) << c.name;
        // The first pass asks for five candidates, so that a minor language in a mixed text has a
        // chance to be listed.
        EXPECT_EQ(recognizer.calls()[0].maximum, 5u) << c.name;
        // A second call happens only when the first pass and the script rules leave the matter
        // open.
        EXPECT_LE(recognizer.calls().size(), 2u) << c.name;
    }
}

TEST(TranslationSourceDetector, candidatesBelowFivePercentAreSkipped) {
    const std::string text = "Bonjour tout le monde";
    // English belongs to the target's family and French lies just under the limit. The second pass
    // then asks for one hypothesis and gets English, so the answer may be the target language
    // itself.
    ScriptedRecognizer below({{"en", 0.9}, {"fr", 0.049}});
    // fr is too unlikely; nothing else is foreign: the detection of the whole text answers.
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(text, "auto", "en", below), "en");
    // The limit is inclusive: exactly 0.05 is enough.
    ScriptedRecognizer at({{"en", 0.9}, {"fr", 0.05}});
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(text, "auto", "en", at), "fr");
}

TEST(TranslationSourceDetector, aCandidateNeedsScriptEvidence) {
    // The first pass lists French for a text with one Latin run: not enough evidence, and the
    // excluding rules find nothing, so the second pass (one hypothesis) decides.
    ScriptedRecognizer recognizer([](std::string_view, std::size_t maximum) {
        // Tells the two passes apart by the number asked for, so the answer shows which pass
        // decided.
        return maximum == 5 ? Hypotheses{{"fr", 0.6}} : Hypotheses{{"ja", 0.7}};
    });
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode("你好 Bonjour", "auto", "zh-Hans",
                                                            recognizer),
              "ja");
    auto calls = recognizer.calls();
    // Both passes must have run, the wide one before the narrow one.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].maximum, 5u);
    EXPECT_EQ(calls[1].maximum, 1u);

    // One Latin word inside Chinese into Chinese: the whole text's detection answers.
    ScriptedRecognizer chinese({{"zh", 0.74}, {"en", 0.2}});
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode("我喜欢用 app 翻译", "auto", "zh-Hans",
                                                            chinese),
              "zh-Hans");
}

TEST(TranslationSourceDetector, excludingRulesWithoutTheRecognizer) {
    NoLanguageRecognizer silent;
    struct Case {
        std::string text, target;
        Code code;
    };
    // The script of the target's family is set aside and the rest is judged. "日本語のテキスト" is
    // Japanese when going into Chinese, but going into Japanese its kana are excluded and the
    // kanji give Chinese. When nothing foreign remains, the whole text is judged without
    // exclusions, so "English only here" into English still answers "en".
    const std::vector<Case> cases = {
        {"日本語のテキスト", "zh-Hans", "ja"},
        {"日本語のテキスト", "ja", "zh-Hans"}, // kana excluded, the kanji remain
        {"ひらがなだけ", "ja", "ja"},          // nothing else: the whole text's script
        {"한국어 텍스트", "ko", "ko"},
        {"한국어 漢字", "ko", "zh-Hans"},
        {"纯中文", "zh-Hant", "zh-Hans"},
        {"two Latin runs", "zh-Hans", "en"},
        {"one", "zh-Hans", "en"}, // one run is no evidence; the whole text is English
        {"ok", "zh-Hans", "en"},
        {"English only here", "en", "en"},
        {"Привет мир", "zh-Hans", std::nullopt}, // Cyrillic is the recogniser's to name
        {"12345", "zh-Hans", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(c.text, "auto", c.target, silent),
                  c.code)
            << c.text << " → " << c.target;
}

TEST(TranslationSourceDetector, addressesAreLeftOutOfTheJudgement) {
    // English is the target here, so this hypothesis is passed over and the Han text left around
    // the addresses decides.
    ScriptedRecognizer recognizer({{"en", 0.9}});
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(
                  "看看 https://example.com/a?b=c 和 www.example.org 或写信给 me@example.net",
                  "auto", "en", recognizer),
              "zh-Hans");
    // A single call shows that the Han evidence settled it without a second pass.
    ASSERT_EQ(recognizer.calls().size(), 1u);
    // Each address becomes one space next to the spaces already there, which makes three between
    // the words. The two trailing spaces show that the text is not trimmed again after the
    // removal.
    EXPECT_EQ(recognizer.calls()[0].text, "看看   和   或写信给  ");
}

TEST(TranslationSourceDetector, aTextOfAddressesOnlyIsJudgedAsGiven) {
    struct Case {
        std::string text, judged;
    };
    // Removing the addresses would leave nothing but blanks, and blank text has no language. The
    // trimmed original is judged in its place, keeping its inner line break.
    const std::vector<Case> cases = {
        {"  https://example.com/path  ", "https://example.com/path"},
        {"me@example.org", "me@example.org"},
        {"www.example.com\n", "www.example.com"},
        // Addresses on separate lines are still nothing but addresses.
        {"https://a.example/x\nhttps://b.example/y", "https://a.example/x\nhttps://b.example/y"},
    };
    for (const Case& c : cases) {
        ScriptedRecognizer recognizer({{"en", 0.9}});
        EXPECT_EQ(
            TranslationSourceDetector::sourceLanguageCode(c.text, "auto", "zh-Hans", recognizer),
            "en")
            << c.text;
        ASSERT_EQ(recognizer.calls().size(), 1u) << c.text;
        // One call asking for one hypothesis means the candidate pass was skipped altogether.
        EXPECT_EQ(recognizer.calls()[0].maximum, 1u);
        EXPECT_EQ(recognizer.calls()[0].text, c.judged);
    }
}

TEST(TranslationSourceDetector, aFailingRecognizerCountsAsSilent) {
    ThrowingRecognizer failing;
    // The exception is treated as an empty answer, so the Latin letters lead to English in both
    // forms.
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode("hello", "auto", failing), "en");
    EXPECT_EQ(
        TranslationSourceDetector::sourceLanguageCode("two Latin runs", "auto", "zh-Hans", failing),
        "en");
}

TEST(TranslationSourceDetector, usesTheSharedRecognizer) {
    // The test keeps its own pointer, so the recorded calls can still be read after the scope has
    // put the former recogniser back.
    auto recognizer = std::make_shared<ScriptedRecognizer>(Hypotheses{{"de", 0.9}});
    {
        ScopedSharedRecognizer installed(recognizer);
        EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode("Guten Morgen", "auto"), "de");
        EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode("Guten Morgen", "auto", "zh-Hans"),
                  "de");
    }
    // One call from each form: with two Latin runs to support it, German is accepted in the first
    // pass and no second one is needed.
    EXPECT_EQ(recognizer->calls().size(), 2u);
    // A null shared recogniser has to work like a silent one: the same text that was German above
    // is now English by its letters.
    ScopedSharedRecognizer none(nullptr);
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode("Guten Morgen", "auto"), "en");
}

TEST(TranslationSourceDetector, familyOfATag) {
    // Leading hyphens are skipped and the part up to the next hyphen is the family, so "--fr-CA"
    // gives "fr". Anything starting with "zh" is folded to "zh", even "zhuang". Case is kept, and
    // a tag without a language part gives an empty family.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"zh-Hant", "zh"}, {"zh", "zh"},      {"zhuang", "zh"}, {"en-US", "en"}, {"pt", "pt"},
        {"-en", "en"},     {"--fr-CA", "fr"}, {"", ""},         {"-", ""},       {"EN-us", "EN"},
    };
    for (const auto& [tag, family] : cases)
        EXPECT_EQ(TranslationSourceDetector::family(tag), family) << tag;
}

TEST(TranslationSourceDetector, removingAddressesTable) {
    struct Case {
        std::string text, cleaned;
    };
    const std::vector<Case> cases = {
        {"see https://example.com/x now", "see   now"},
        {"http://a", " "},
        {"http://", "http://"}, // nothing after the scheme
        {"xhttp://a.b", "x "},  // an address may begin inside a token
        {"ftp://example.com", "ftp://example.com"},
        {"HTTP://EXAMPLE.COM", "HTTP://EXAMPLE.COM"}, // the pattern is case-sensitive
        {"visit www.example.com.", "visit  "},
        {"www.", "www."},
        {"abcwww.x", "abc "},
        {"mail a@b.c please", "mail   please"},
        {"@b.c", "@b.c"}, // nothing before the @
        {"a@.c", "a@.c"}, // nothing between @ and .
        {"a@b.", "a@b."}, // nothing after the .
        {"a@b.c.", " "},
        {"a.b@c", "a.b@c"},
        {"x@y@z.w", " "},
        {"价格@商店.中国", " "},
        {"one\ttwo@x.y\nthree", "one\t \nthree"},
        {"no addresses at all", "no addresses at all"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranslationSourceDetector::removingAddresses(c.text), c.cleaned) << c.text;
        // Holding the regular expression to the same table checks the expected values themselves,
        // not just the scanner.
        EXPECT_EQ(removingAddressesByRegex(c.text), c.cleaned) << "regex: " << c.text;
    }
}

// The one-pass scanner must find exactly what the regular-expression engine finds.
TEST(TranslationSourceDetector, removingAddressesAgreesWithTheRegularExpression) {
    // Fragments of the prefixes let chance build complete and broken addresses. "@" and "." are
    // listed twice, so they are drawn twice as often. The unusual blanks and control characters
    // test whether the scanner ends a token where \S does.
    const std::vector<std::string> pieces = {
        "a",  "b",       "字",       "é",      "@",      "@",      ".",      ".",   " ", "\t",
        "\n", "http://", "https://", "www.",   "h",      "t",      "p",      ":",   "/", "w",
        "s",  "\u00A0",  "\u3000",   "\u0085", "\u000B", "\u200B", "\u2028", "x.y",
    };
    // The fixed seed makes a failing text come up again on the next run with the same standard
    // library.
    std::mt19937 random(20240601);
    // Both bounds of the distribution are included, hence the minus one. A length of 0 gives an
    // empty text.
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1), length(0, 14);
    int withAddresses = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n)
            text += pieces[piece(random)];
        std::string expected = removingAddressesByRegex(text);
        // Stops at the first difference instead of reporting thousands that share one cause.
        ASSERT_EQ(TranslationSourceDetector::removingAddresses(text), expected) << text;
        // Counts the texts that the removal changed; the comparison adds 1 or 0.
        withAddresses += expected != text;
    }
    // The comparison means something only if many of the texts hold addresses.
    EXPECT_GT(withAddresses, 300);
}

// A megabyte without a space: the address pattern would backtrack over the whole line from
// every position; the scanner passes over it a few times.
TEST(TranslationSourceDetector, handlesAMegabyteLineWithoutSpaces) {
    // 2^20, or 1,048,576, bytes. The repeats below are divided by the UTF-8 size of the piece: 2
    // for "a@", 3 for a Han or kana character.
    const std::size_t megabyte = 1u << 20;
    NoLanguageRecognizer silent;
    struct Case {
        std::string name, line;
        Code code;
    };
    // In the third and fourth lines the whole line is one address, since Han characters are not
    // blanks and belong to the part before the @. The removal leaves a single space, so the
    // original is judged: its letters give English, its Han characters Chinese.
    const std::vector<Case> cases = {
        {"letters", std::string(megabyte, 'a'), "en"},
        {"@ without a dot", repeat("a@", megabyte / 2), "en"},
        {"one long address", repeat("a@", megabyte / 2) + ".com", "en"},
        {"Han with an address at the end", repeat("字", megabyte / 3) + "x@y.z", "zh-Hans"},
        {"kana", repeat("か", megabyte / 3), "ja"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(c.line, "auto", "zh-Hant", silent),
                  c.code)
            << c.name;
    // The short form has to cope with the same line, though it has no target to compare with.
    EXPECT_EQ(TranslationSourceDetector::sourceLanguageCode(cases[0].line, "auto", silent), "en");
    // Half a million @ signs without a dot never complete an address, so the line must come back
    // unchanged.
    EXPECT_EQ(TranslationSourceDetector::removingAddresses(repeat("a@", megabyte / 2)),
              repeat("a@", megabyte / 2));
    // The final ".com" completes an address that starts at the first character, so the megabyte
    // shrinks to one space.
    EXPECT_EQ(TranslationSourceDetector::removingAddresses(repeat("a@", megabyte / 2) + ".com"),
              " ");
}
