#include "core/Dictionaries/EnglishChineseIndex.hpp"
#include "core/Dictionaries/EnglishChineseDictionary.hpp"
#include "core/Dictionaries/SystemDictionary.hpp"

#include "tests/core/Dictionaries/RealDictionaryData.hpp"
#include "tests/support/TempDir.hpp"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>

using namespace quillora;

namespace {

// Small enough to reason about, with the noise a real CC-CEDICT carries: classifiers,
// surnames, variants, proper names, semicolon-joined senses and a rare character.
const char* const cedict = "# CC-CEDICT\n"
                           "蘋果 苹果 [ping2 guo3] /apple/CL:個|个[ge4],顆|颗[ke1]/\n"
                           "書 书 [shu1] /book/letter/document/CL:本[ben3]/to write/\n"
                           "書本 书本 [shu1 ben3] /book/\n"
                           "書店 书店 [shu1 dian4] /bookstore/\n"
                           "書包 书包 [shu1 bao1] /schoolbag/\n"
                           "圖書 图书 [tu2 shu1] /books (in a library)/\n"
                           "卷帙 卷帙 [juan4 zhi4] /book/\n"
                           "李 李 [Li3] /surname Li/\n"
                           "李 李 [li3] /plum/\n"
                           "吃 吃 [chi1] /to eat; to consume/to eat at (a cafeteria etc)/\n"
                           "食 食 [shi2] /food/(bound form) to eat/\n"
                           "跑 跑 [pao3] /to run/to run away/\n"
                           "跑步 跑步 [pao3 bu4] /to run/to jog/\n"
                           "乾 干 [gan1] /dry/clean/\n"
                           "幹 干 [gan4] /to do/dry/\n"
                           "苹 苹 [ping2] /variant of 蘋|苹[ping2]/\n"
                           "北京 北京 [Bei3 jing1] /Beijing/capital city/\n"
                           "漿果 浆果 [jiang1 guo3] /berry/\n";

std::vector<std::string> headwords(const std::vector<EnglishChineseIndex::Equivalent>& found) {
    std::vector<std::string> out;
    for (const auto& e : found)
        out.push_back(e.simplified);
    return out;
}

TEST(EnglishChineseIndexTest, sensesAreIndexedUnderTheirPlainForm) {
    struct Case {
        const char* sense;
        std::optional<std::string> key;
    };
    const std::vector<Case> cases = {
        {"to eat", "eat"},
        {"Apple", "apple"},
        {"(bound form) additional cost", "additional cost"},
        {"the   Internet.", "internet"},
        {"to eat at (a cafeteria etc)", "eat at"},
        {"a", "a"}, // the article alone is the word
        {"to look up (e.g. a word in a dictionary)", "look up"},
        {"one two three four", std::nullopt},
        {"跑", std::nullopt},
        {"CL:本[ben3]", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EnglishChineseIndex::key(c.sense), c.key) << c.sense;
}

TEST(EnglishChineseIndexTest, findsTheHeadwordsOfAnEnglishWordRankedAndWithoutNoise) {
    const EnglishChineseIndex index = EnglishChineseIndex::build(cedict);
    struct Case {
        const char* word;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"apple", {"苹果"}},
        {"  Apples ", {"苹果"}}, // no entry of its own: the singular
        {"berries", {"浆果"}},
        // The character found in many headwords before those with a rare one.
        {"book", {"书", "书本", "卷帙"}},
        // A sense joined by semicolons counts as the first sense for each part; a later sense
        // ranks below a first one.
        {"eat", {"吃", "食"}},
        {"consume", {"吃"}},
        {"run", {"跑", "跑步"}},
        {"jog", {"跑步"}},
        {"dry", {"干"}}, // one headword once, whatever its readings
        // Surnames, classifiers, variants and proper names are no equivalents.
        {"li", {}},
        {"plum", {"李"}},
        {"classifier for books", {}},
        {"beijing", {}},
        {"ping2", {}},
        {"nothing like it", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(headwords(index.lookUp(c.word)), c.expected) << c.word;
    EXPECT_EQ(headwords(index.lookUp("book", 2)), (std::vector<std::string>{"书", "书本"}));
}

// Real lines: single characters found in many words, compounds of them, and words whose sense
// carries the query only with a note or in a later sense.
const char* const wordsAndCharacters =
    "美 美 [mei3] /beautiful/very satisfactory; good/to beautify/to be pleased with oneself/\n"
    "麗 丽 [li4] /beautiful/\n"
    "佳 佳 [jia1] /beautiful/fine/good/\n"
    "佳美 佳美 [jia1 mei3] /beautiful/\n"
    "美麗 美丽 [mei3 li4] /beautiful/\n"
    "秀麗 秀丽 [xiu4 li4] /pretty; beautiful/\n"
    "美好 美好 [mei3 hao3] /beautiful/fine/\n"
    "漂亮 漂亮 [piao4 liang5] /pretty; beautiful/\n"
    "美術 美术 [mei3 shu4] /art/fine arts/painting/CL:種|种[zhong3]/\n"
    "美食 美食 [mei3 shi2] /culinary delicacy/fine food/gourmet food/\n"
    "甜美 甜美 [tian2 mei3] /sweet/pleasant/happy/\n"
    "水 水 [shui3] /water/(after a name) ... River/\n"
    "澆 浇 [jiao1] /to pour liquid/to irrigate (using waterwheel)/to water/to cast (molten "
    "metal)/to mold/\n"
    "澆水 浇水 [jiao1 shui3] /to water (plants etc)/\n"
    "澆灌 浇灌 [jiao1 guan4] /to water/to irrigate/\n"
    "狗 狗 [gou3] /dog/CL:隻|只[zhi1],條|条[tiao2]/\n"
    "狗狗 狗狗 [gou3 gou1] /(coll.) dog; doggie/\n";

TEST(EnglishChineseIndexTest, aWordMadeOfCharactersThatEachMeanTheQueryComesBeforeThem) {
    const EnglishChineseIndex index = EnglishChineseIndex::build(wordsAndCharacters);
    struct Case {
        const char* word;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // 美 and 丽 each mean "beautiful", and so does 美丽, made of them: the word leads,
        // before 佳美 (its 佳 is in fewer words) and before the characters.
        {"beautiful", {"美丽", "佳美", "美", "丽", "佳"}},
        // Another word is no compound of the query's characters (浇 waters only in a later
        // sense) or has the query only with a note: the character stays first.
        {"water", {"水", "浇水", "浇灌", "浇"}},
        {"dog", {"狗", "狗狗"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(headwords(index.lookUp(c.word)), c.expected) << c.word;
}

// Real lines, ordered so that the source order alone would put the marked word first: slang,
// a joke, a pun and a transliteration, beside plain words for the same English.
const char* const registers =
    "盆友 盆友 [pen2 you3] /(Internet slang) friend (pun on 朋友[peng2 you3])/\n"
    "朋友 朋友 [peng2 you5] /friend/CL:個|个[ge4],位[wei4]/\n"
    "友人 友人 [you3 ren2] /friend/\n"
    "屌爆 屌爆 [diao3 bao4] /(slang) awesome/\n"
    "棒棒噠 棒棒哒 [bang4 bang4 da1] /(Internet slang) awesome/amazing/\n"
    "帥呆了 帅呆了 [shuai4 dai1 le5] /awesome/brilliant/magnificent/\n"
    "孔方兄 孔方兄 [kong3 fang1 xiong1] /(coll., humorous) money (so named because in former "
    "times, Chinese coins had a square hole in the middle)/\n"
    "財 财 [cai2] /money/wealth/riches/property/valuables/\n"
    "麻糬 麻糬 [ma2 shu3] /(transliteration of Japanese \"mochi\") sticky rice balls; mochi/\n"
    "年糕 年糕 [nian2 gao1] /nian gao; mochi/\n"
    "沙發 沙发 [sha1 fa1] /(loanword) sofa (CL:條|条[tiao2],張|张[zhang1])/(Internet slang) "
    "first reply to a forum post/\n"
    "水 水 [shui3] /water/(after a name) ... River/to swim (used mostly in 會水|会水[hui4 "
    "shui3] and 水性[shui3 xing4])/(coll.) lacking in substance; shoddy/(bound form) "
    "additional cost; extra income/classifier for washings of a garment/\n"
    "狗帶 狗带 [gou3 dai4] /(Internet slang) to go away/to slink off/(transliteration of \"go "
    "die\", possibly from 去死[qu4 si3])/\n";

TEST(EnglishChineseIndexTest, plainWordsComeBeforeSlangJokesAndTransliterations) {
    const EnglishChineseIndex index = EnglishChineseIndex::build(registers);
    struct Case {
        const char* word;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"friend", {"朋友", "友人", "盆友"}},
        // A note opening a sense speaks for each of its parts.
        {"awesome", {"帅呆了", "屌爆", "棒棒哒"}},
        {"amazing", {"棒棒哒"}},
        {"money", {"财", "孔方兄"}},
        {"mochi", {"年糕", "麻糬"}},
        // A loanword is the everyday word, not a marked one.
        {"sofa", {"沙发"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(headwords(index.lookUp(c.word)), c.expected) << c.word;
}

TEST(EnglishChineseIndexTest, aSenseShowsItsEnglishNotesWithoutItsCrossReferences) {
    const EnglishChineseIndex index = EnglishChineseIndex::build(registers);
    struct Case {
        const char* word;
        std::string shown;
    };
    const std::vector<Case> cases = {
        // The one sense is a note and a cross-reference: the note shows, not an empty meaning.
        {"friend", "朋友 péng you：friend\n友人 yǒu rén：friend\n盆友 pén yǒu：(Internet slang) "
                   "friend"},
        {"sofa", "沙发 shā fā：(loanword) sofa"},
        {"swim", "水 shuǐ：water; (after a name) ... River; to swim"},
        {"go away", "狗带 gǒu dài：(Internet slang) to go away; to slink off"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EnglishChineseIndex::render(index.lookUp(c.word)), c.shown) << c.word;
}

TEST(EnglishChineseIndexTest, rendersOneHeadwordALineWithPinyinAndItsFirstSenses) {
    const EnglishChineseIndex index = EnglishChineseIndex::build(cedict);
    EXPECT_EQ(EnglishChineseIndex::render(index.lookUp("apple")), "苹果 píng guǒ：apple");
    EXPECT_EQ(EnglishChineseIndex::render(index.lookUp("eat")),
              "吃 chī：to eat; to consume; to eat at (a cafeteria etc)\n食 shí：food; (bound form) "
              "to eat");
    // Classifiers never show; at most three senses do.
    EXPECT_EQ(EnglishChineseIndex::render(index.lookUp("letter")),
              "书 shū：book; letter; document");
    EXPECT_EQ(EnglishChineseIndex::render({}), std::nullopt);
}

// Whether `line` ("故 gù：old; friend; therefore") shows `word` as a word of its glosses.
bool glossesHold(const std::string& line, const std::string& word) {
    const std::size_t colon = line.find("：");
    if (colon == std::string::npos) return false;
    std::string glosses = line.substr(colon);
    for (char& c : glosses)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::regex_search(glosses, std::regex("(^|[^a-z])" + word + "($|[^a-z])"));
}

std::vector<std::string> lines(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    std::istringstream in(text.value_or(""));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A word found far into a headword's senses shows with the senses around it, never with
// the first ones alone, which say nothing of it and read as a wrong answer.
TEST(EnglishChineseIndexTest, aHeadwordShowsTheSensesAroundTheOneTheWordWasFoundBy) {
    const char* const lines =
        "故 故 [gu4] /happening/instance/reason/cause/intentional/former/old/friend/therefore/"
        "hence/(of people) to die, dead/\n"
        "朋友 朋友 [peng2 you5] /friend/CL:個|个[ge4],位[wei4]/\n"
        "好 好 [hao3] /good/appropriate; proper/all right!/(before a verb) easy to/(before a "
        "verb) good to/(before an adjective for exclamatory effect) so/(verb complement "
        "indicating completion)/(of two people) close; on intimate terms/(after a form of "
        "address) hello/\n"
        "澆 浇 [jiao1] /to pour liquid/to irrigate (using waterwheel)/to water/to cast (molten "
        "metal)/to mold/\n"
        "貌 貌 [mao4] /appearance; looks; countenance; features of the face and general "
        "bearing/(literary) in appearance; seemingly; outwardly/\n";
    const EnglishChineseIndex index = EnglishChineseIndex::build(lines);
    struct Case {
        const char* word;
        std::string shown;
    };
    const std::vector<Case> cases = {
        // The headword whose first sense is the word comes first; 故 shows "friend" in its
        // context.
        {"friend", "朋友 péng you：friend\n故 gù：old; friend; therefore"},
        // Among the first senses that fit on the line: they show, from the first.
        {"appropriate", "好 hǎo：good; appropriate; proper; all right!"},
        // Past the first senses that fit, from the sense before the match; from the match
        // itself when the two do not fit together.
        {"water", "浇 jiāo：to irrigate (using waterwheel); to water"},
        {"hello", "好 hǎo：(after a form of address) hello"},
        {"seemingly", "貌 mào：(literary) in appearance; seemingly; outwardly"},
        {"close", "好 hǎo：(of two people) close; on intimate terms"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> shown = EnglishChineseIndex::render(index.lookUp(c.word));
        EXPECT_EQ(shown, c.shown) << c.word;
        for (const std::string& line : ::lines(shown))
            EXPECT_TRUE(glossesHold(line, c.word)) << c.word << ": " << line;
    }
}

TEST(EnglishChineseIndexTest, theSystemDictionaryBuildsTheIndexOnceAndOnlyWhenAsked) {
    test::TempDir dir("quillora-english-chinese");
    const auto file = dir / "cedict_ts.u8";
    std::ofstream(file) << cedict;
    std::atomic<int> opened = 0;
    auto source = std::make_shared<EnglishChineseDictionary>([&] {
        ++opened;
        return std::optional(file);
    });
    const SystemDictionary dictionary(nullptr, source);
    EXPECT_EQ(opened, 0) << "nothing is read before the first look-up";

    // Callers arriving together share the one build.
    std::vector<std::thread> threads;
    std::atomic<int> answered = 0;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                if (dictionary.chineseEquivalents("apple") == "苹果 píng guǒ：apple") ++answered;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(answered, 1600);
    EXPECT_EQ(opened, 1);

    // A missing file is no answer, asked for once.
    std::atomic<int> asked = 0;
    const SystemDictionary without(nullptr, std::make_shared<EnglishChineseDictionary>([&] {
                                       ++asked;
                                       return std::optional(dir / "missing.u8");
                                   }));
    EXPECT_EQ(without.chineseEquivalents("apple"), std::nullopt);
    EXPECT_EQ(without.chineseEquivalents("apple"), std::nullopt);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(SystemDictionary(nullptr).chineseEquivalents("apple"), std::nullopt);

    EXPECT_TRUE(SystemDictionary::wantsChinese("zh-Hans"));
    EXPECT_TRUE(SystemDictionary::wantsChinese("zh"));
    EXPECT_FALSE(SystemDictionary::wantsChinese("en"));
    EXPECT_FALSE(SystemDictionary::wantsChinese(""));
}

TEST(EnglishChineseIndexTest, theBundledDictionaryPutsTheCommonWordFirst) {
    const auto path = test::RealDictionaryData::cedictPath();
    if (!path) GTEST_SKIP() << test::RealDictionaryData::missingMessage;
    const EnglishChineseIndex index =
        EnglishChineseIndex::build(test::RealDictionaryData::read(*path));
    struct Case {
        const char* word;
        const char* first;
    };
    for (const Case& c : std::vector<Case>{{"apple", "苹果"},
                                           {"computer", "电脑"},
                                           {"water", "水"},
                                           {"dog", "狗"},
                                           {"love", "爱"},
                                           {"beautiful", "美丽"},
                                           {"friend", "朋友"},
                                           {"coffee", "咖啡"},
                                           {"sofa", "沙发"}}) {
        const auto found = index.lookUp(c.word);
        ASSERT_FALSE(found.empty()) << c.word;
        EXPECT_EQ(found.front().simplified, c.first) << c.word;
        for (const auto& e : found)
            EXPECT_FALSE(e.senses.empty()) << c.word << ": " << e.simplified << " has no meaning";
    }
    // 盆友 is "(Internet slang) friend", a pun on 朋友: after every plain word for a friend.
    const auto friends = headwords(index.lookUp("friend", 20));
    const auto pun = std::find(friends.begin(), friends.end(), "盆友");
    ASSERT_NE(pun, friends.end());
    for (const char* plain : {"朋友", "友", "朋", "友人"})
        EXPECT_LT(std::find(friends.begin(), friends.end(), plain), pun) << plain;
    const auto eat = headwords(index.lookUp("eat"));
    EXPECT_NE(std::find(eat.begin(), eat.end(), "吃"), eat.end());
}

// Every line the card shows for a common word holds that word: no headword appears with
// senses that say nothing of it.
TEST(EnglishChineseIndexTest, theBundledDictionaryShowsEachHeadwordWithTheSenseThatHoldsTheWord) {
    const auto path = test::RealDictionaryData::cedictPath();
    if (!path) GTEST_SKIP() << test::RealDictionaryData::missingMessage;
    const EnglishChineseIndex index =
        EnglishChineseIndex::build(test::RealDictionaryData::read(*path));
    for (const char* word : {"friend", "good", "cat", "water", "house"}) {
        const std::vector<std::string> shown =
            lines(EnglishChineseIndex::render(index.lookUp(word)));
        ASSERT_FALSE(shown.empty()) << word;
        for (const std::string& line : shown)
            EXPECT_TRUE(glossesHold(line, word)) << word << ": " << line;
    }
}

} // namespace
