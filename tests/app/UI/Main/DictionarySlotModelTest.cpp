/*
 * Checks which source answers a term, how the model labels and reports the outcome, and what it
 * leaves in the outcome cache and the recorded look-ups. A test scripts the server and the system
 * dictionary, creates a model and calls load(). Some outcomes are there when load() returns; for
 * the others the test waits with settle(). The outcome cache and the privacy switch are shared
 * between models, so tests that repeat a term clear the cache and those that turn privacy mode on
 * turn it off again. Later tests hold replies back at the server to check replaced and destroyed
 * look-ups.
 */
#include "tests/app/UI/Main/DictionaryTestSupport.hpp"

#include "core/Engines/CambridgeParser.hpp"
#include "tests/core/Engines/CambridgeFixtures.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

using namespace quillora;
using namespace std::chrono_literals;
using app::DictionarySlotModel;
using Kind = DictionarySlotModel::Status::Kind;

namespace quillora::app {
// GoogleTest finds this by argument-dependent look-up, so it has to stay in the namespace of
// DictionarySlotModel. An entry is shown by its headword alone, so two different entries for one
// word print alike.
void PrintTo(const DictionarySlotModel::Status& status, std::ostream* out) {
    *out << "{kind " << static_cast<int>(status.kind) << ", \"" << status.text << "\""
         << (status.entry ? ", entry " + status.entry->headword : std::string()) << "}";
}
} // namespace quillora::app

namespace {

// Path prefix for the zh-Hans target. The target "en" asks under /dictionary/english/ instead,
// which lets a test give the two targets different pages.
const std::string simplified = "/dictionary/english-chinese-simplified/";

class DictionarySlotModelTest : public test::DictionaryCardFixture {};

// The rows are filled by position, so a field added or moved here must be added or moved in every
// row as well.
struct Case {
    std::string name;
    std::string term;
    // What the online dictionary answers for the term's page; absent: no page (404).
    std::optional<test::Reply> onlineReply;
    // The whole content of the system dictionary for the row. Its headwords also matter to terms
    // it lacks: with 你好 present, 龘龘龘 ends as unsupported, but with just "hello" it ends as
    // needsSetup.
    std::map<std::string, std::string> systemEntries;
    bool privacyMode = false;
    // Expected.
    std::string initialLabel;
    // The kind after the look-up has settled. It also decides which field the text is compared
    // with and whether hasNoContent() must hold.
    Kind kind;
    std::string label;
    std::string text; // the text or message; for an entry its headword
    // Whether the outcome is kept for the next model with this term. A definition shown after a
    // server failure is not, so a later look-up can still get the online entry.
    bool cached;
    // True in the rows that end as an entry or a text; messages to the user are not look-ups worth
    // recording.
    bool recorded;
};

} // namespace

// An English word goes to the online dictionary, then to the system definition headed by CMUdict's
// pronunciation, then to the pronunciation alone. A Chinese term starts at the system dictionary
// and falls back to CC-CEDICT. Terms that fail the word test stop before any source.
TEST_F(DictionarySlotModelTest, choosesSourcesInOrderAndLabelsTheOneThatAnswered) {
    // The page that stands for "no such word". The model treats it differently from a failed
    // request: "hello" answered by the system dictionary is cached after this page but not after a
    // 500.
    const auto spellcheck = page(test::spellcheckPage);
    // The privacy row scripts a page that does hold an entry, so ending with the privacy message
    // shows that the page was not used. Of the outcomes without a definition, just the missing
    // Chinese term with a Chinese dictionary installed is cached; the failures, the set-up hints
    // and the rejected phrases are not.
    const std::vector<Case> cases = {
        {"online entry",
         "schedule",
         page(test::schedulePage),
         {},
         false,
         "剑桥词典",
         Kind::entry,
         "剑桥词典",
         "schedule",
         true,
         true},
        {"online lacks it, system and CMUdict know it",
         "hello",
         spellcheck,
         {{"hello", "n 1: an expression of greeting"}},
         false,
         "剑桥词典",
         Kind::text,
         "系统词典",
         "/həlˈoʊ/\nn 1: an expression of greeting",
         true,
         true},
        {"server failure, system knows it: shown, not cached",
         "hello",
         test::Reply::text(500, "down"),
         {{"hello", "n 1: an expression of greeting"}},
         false,
         "剑桥词典",
         Kind::text,
         "系统词典",
         "/həlˈoʊ/\nn 1: an expression of greeting",
         false,
         true},
        {"only the pronunciation",
         "hello",
         spellcheck,
         {},
         false,
         "剑桥词典",
         Kind::text,
         "CMUdict",
         "/həlˈoʊ/",
         true,
         true},
        {"privacy mode, nothing else knows it",
         "zzqxj",
         page(test::schedulePage),
         {},
         true,
         "剑桥词典",
         Kind::failed,
         "剑桥词典",
         "隐私模式下在线词典已停用",
         false,
         false},
        {"no entry anywhere",
         "zzqxj",
         spellcheck,
         {},
         false,
         "剑桥词典",
         Kind::failed,
         "剑桥词典",
         "未找到该词条",
         false,
         false},
        {"network failure anywhere",
         "zzqxj",
         test::Reply::text(503, "busy"),
         {},
         false,
         "剑桥词典",
         Kind::failed,
         "剑桥词典",
         "词典查询失败，请重试",
         false,
         false},
        {"two words",
         "ice cream",
         std::nullopt,
         {},
         false,
         "剑桥词典",
         Kind::unsupported,
         "剑桥词典",
         "词典适用于单词或短语",
         false,
         false},
        {"nine Chinese characters",
         "中华人民共和国国歌",
         std::nullopt,
         {},
         false,
         "剑桥词典",
         Kind::unsupported,
         "剑桥词典",
         "词典适用于单词或短语",
         false,
         false},
        {"Chinese phrase with a space",
         "你好 世界",
         std::nullopt,
         {},
         false,
         "剑桥词典",
         Kind::unsupported,
         "剑桥词典",
         "词典适用于单词或短语",
         false,
         false},
        {"Chinese term the system dictionary knows",
         "你好",
         std::nullopt,
         {{"你好", "nǐ hǎo: hello"}},
         false,
         "系统词典",
         Kind::text,
         "系统词典",
         "nǐ hǎo: hello",
         true,
         true},
        {"Chinese term only CC-CEDICT knows",
         "你好",
         std::nullopt,
         {},
         false,
         "系统词典",
         Kind::text,
         "CC-CEDICT",
         "nǐ hǎo\n① hello; hi",
         true,
         true},
        {"Chinese term nobody knows, a Chinese dictionary installed",
         "龘龘龘",
         std::nullopt,
         {{"你好", "nǐ hǎo: hello"}},
         false,
         "系统词典",
         Kind::unsupported,
         "系统词典",
         "系统词典无此词条",
         true,
         false},
        {"Chinese term nobody knows, no Chinese dictionary",
         "龘龘龘",
         std::nullopt,
         {{"hello", "greeting"}},
         false,
         "系统词典",
         Kind::needsSetup,
         "系统词典",
         DictionarySlotModel::noChineseDictionaryMessage,
         false,
         false},
        {"kana takes the Chinese path",
         "こんにちは",
         std::nullopt,
         {},
         false,
         "系统词典",
         Kind::needsSetup,
         "系统词典",
         DictionarySlotModel::noChineseDictionaryMessage,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "hello", "zzqxj" and "你好" occur in several rows with different sources behind them. An
        // outcome or page kept from an earlier row would answer in place of this row's script.
        DictionarySlotModel::clearCache();
        resetOnlineCache();
        system->texts = c.systemEntries;
        {
            // The inner scope ends the lock before the model runs, so it is not held while a
            // look-up may add a record.
            std::lock_guard lock(recordedMutex);
            recorded.clear();
        }
        // A new reply for the same path replaces the one from an earlier row, as the three "hello"
        // rows need. Rows without a reply register nothing.
        if (c.onlineReply)
            server.on("GET", simplified + CambridgeDictionaryEngine::wordSlug(c.term),
                      *c.onlineReply);
        // Set in both directions, so a row does not depend on the state it finds.
        PrivacyGuard::shared().setPrivacyMode(c.privacyMode);

        auto m = model(c.term);
        // Before load() the label names the source that would be asked first. Phrases that will be
        // rejected carry the online dictionary's label even when they are Chinese, as 中华人民共和国国歌
        // does.
        EXPECT_EQ(m->sourceLabel(), c.initialLabel);
        m->load();
        ASSERT_TRUE(settle(*m));
        EXPECT_EQ(m->status().kind, c.kind);
        EXPECT_EQ(m->sourceLabel(), c.label);
        // An entry keeps its content in status().entry, so its headword is compared; the other
        // kinds carry their definition or message in status().text.
        if (c.kind == Kind::entry)
            EXPECT_EQ(m->status().entry->headword, c.text);
        else
            EXPECT_EQ(m->status().text, c.text);
        EXPECT_EQ(DictionarySlotModel::isCached(c.term, "zh-Hans"), c.cached);
        // Failed and needsSetup outcomes count as content because their message tells the user
        // what to do. Unsupported is the kind that lets a card fold away.
        EXPECT_EQ(m->hasNoContent(), c.kind == Kind::unsupported);
        const auto records = recordedLookups();
        // Fatal, since the first record is read below. It also catches a look-up that was recorded
        // twice.
        ASSERT_EQ(records.size(), c.recorded ? 1u : 0u);
        if (c.recorded) {
            EXPECT_EQ(records[0].first, c.term);
            // The record holds the same text that the card would copy: the composed text for an
            // entry, the status text otherwise.
            EXPECT_EQ(records[0].second, c.kind == Kind::entry
                                             ? DictionarySlotModel::plainText(*m->status().entry)
                                             : m->status().text);
        }
        PrivacyGuard::shared().setPrivacyMode(false);
    }
}

// Offline (privacy mode), an English word for a Chinese target gets its Chinese equivalents
// from the bundled CC-CEDICT before the machine's English definition, and the vocabulary book
// records them; another target keeps the English definition alone.
TEST_F(DictionarySlotModelTest, offlineAnEnglishWordForAChineseTargetGetsItsChineseEquivalents) {
    // Created once and shared by both passes, so the second target works with the same dictionary
    // object.
    const auto englishChinese = EnglishChineseDictionary::bundled();
    system->texts = {{"apple", "n 1: fruit with red or yellow or green skin"}};
    // Hides the outer Case within this test. The flag says whether the Chinese line must be
    // present or must be absent.
    struct Case {
        const char* target;
        const char* label;
        bool chinese;
    };
    for (const Case& c : {Case{"zh-Hans", "CC-CEDICT 英汉", true}, Case{"ja", "系统词典", false}}) {
        SCOPED_TRACE(c.target);
        DictionarySlotModel::clearCache();
        {
            std::lock_guard lock(recordedMutex);
            recorded.clear();
        }
        // Keeps the online dictionary out of the way, so the answer has to come from the sources
        // on the machine.
        PrivacyGuard::shared().setPrivacyMode(true);
        DictionarySlotModel::Services s = services();
        s.system = std::make_shared<const SystemDictionary>(system, englishChinese);
        DictionarySlotModel m("apple", c.target, s);
        m.load();
        ASSERT_TRUE(settle(m, 30000));
        EXPECT_EQ(m.sourceLabel(), c.label);
        ASSERT_EQ(m.status().kind, Kind::text);
        const std::string& text = m.status().text;
        EXPECT_NE(text.find("n 1: fruit with red or yellow or green skin"), std::string::npos);
        // The line break in front requires the Chinese equivalent to begin a line of its own below
        // an earlier one. Comparing with the flag checks both directions: present for zh-Hans,
        // absent for ja.
        EXPECT_EQ(text.find("\n苹果 píng guǒ：apple") != std::string::npos, c.chinese) << text;
        const auto records = recordedLookups();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].second, text) << "the vocabulary book keeps what the card shows";
        PrivacyGuard::shared().setPrivacyMode(false);
    }
}

// The word test decides for every target: a phrase gets no look-up, not even where CC-CEDICT
// holds it among its English senses.
TEST_F(DictionarySlotModelTest, anEnglishPhraseIsNotLookedUpEvenWhereCedictHasIt) {
    test::TempDir dir("quillora-phrases");
    const auto file = dir / "cedict_ts.u8";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the dictionary could open it.
    std::ofstream(file) << "查找 查找 [cha2 zhao3] /to search for/to look up/\n"
                           "冰淇淋 冰淇淋 [bing1 qi2 lin2] /ice cream/\n";
    // Counts how often the dictionary asks for its file. It is atomic in case a look-up runs on
    // another thread, and declared before the dictionary because the lambda refers to it.
    std::atomic<int> opened = 0;
    const auto englishChinese = std::make_shared<EnglishChineseDictionary>([&] {
        ++opened;
        return std::optional(file);
    });
    // The first two match senses in the file once trimmed and lower-cased, while the third is not
    // there. The same outcome for all three shows that the dictionary's content plays no part.
    for (const char* term : {"look up", " Ice Cream\n", "by the way"}) {
        SCOPED_TRACE(term);
        DictionarySlotModel::Services s = services();
        s.system = std::make_shared<const SystemDictionary>(system, englishChinese);
        DictionarySlotModel m(term, "zh-Hans", s);
        m.load();
        // Read straight after load() without settle(), so the rejection must happen inside the
        // call.
        EXPECT_EQ(m.status(), DictionarySlotModel::Status::unsupported("词典适用于单词或短语"));
        EXPECT_EQ(m.sourceLabel(), "剑桥词典");
        EXPECT_FALSE(DictionarySlotModel::isCached(term, "zh-Hans"));
    }
    EXPECT_TRUE(recordedLookups().empty());
    EXPECT_EQ(opened, 0) << "the English→Chinese dictionary is never asked";
    EXPECT_EQ(server.requestCount(), 0u) << "nor the online dictionary";
}

TEST_F(DictionarySlotModelTest, aChineseTermKnownToTheSystemNeverShowsLoading) {
    system->texts = {{"你好", "nǐ hǎo: hello"}};
    // The surrounding spaces and line break must be trimmed before the look-up, or the term would
    // not match the scripted headword.
    auto m = model("  你好\n");
    std::vector<Kind> seen;
    // Without a receiver object the lambda runs directly at each signal, so the kinds are noted in
    // the order they occur.
    QObject::connect(m.get(), &DictionarySlotModel::statusChanged,
                     [&] { seen.push_back(m->status().kind); });
    m->load();
    // The comparison covers the whole sequence: a loading status sent first would make it two
    // elements long.
    EXPECT_EQ(seen, std::vector<Kind>{Kind::text}) << "answered inside load()";
    EXPECT_EQ(m->term(), "你好");
}

TEST_F(DictionarySlotModelTest, withoutAnyDictdDictionaryTheChineseCardSaysHowToInstallOne) {
    // No dictionary at all is a separate state from one without Chinese entries, and it has its
    // own message.
    system->installed = false;
    auto m = model("龘龘龘");
    m->load();
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->status(), DictionarySlotModel::Status::needsSetup(
                               DictionarySlotModel::noSystemDictionaryMessage));
    EXPECT_TRUE(m->systemDictionaryMissing());
    // Not remembered: a retry looks again and finds the dictionary installed meanwhile.
    system->installed = true;
    // The new entry is for another term on purpose. The outcome for 龘龘龘 then changes from
    // needsSetup to unsupported, which shows that the dictionary was consulted again.
    system->texts = {{"你好", "nǐ hǎo"}};
    m->load();
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->status(), DictionarySlotModel::Status::unsupported("系统词典无此词条"));
}

// The online dictionary lacks "colr", and the system entry "colr = colour" names another word, so
// the model asks online for "colour" and shows that entry.
TEST_F(DictionarySlotModelTest,
       aShortSystemEntryPointingElsewhereShowsThatWordsEntryUnderTheCardsTerm) {
    server.on("GET", simplified + "colr", page(test::spellcheckPage));
    server.on("GET", simplified + "colour", page(wordPage("colour")));
    system->texts = {{"colr", "colr = colour"}};
    auto m = model("colr");
    m->load();
    ASSERT_TRUE(settle(*m));
    ASSERT_EQ(m->status().kind, Kind::entry);
    EXPECT_EQ(m->status().entry->headword, "colour");
    EXPECT_EQ(m->sourceLabel(), "剑桥词典");
    // The outcome is stored and recorded under the term on the card, not under the word that was
    // followed, so a second card for "colr" finds it.
    EXPECT_TRUE(DictionarySlotModel::isCached("colr", "zh-Hans"));
    ASSERT_EQ(recordedLookups().size(), 1u);
    EXPECT_EQ(recordedLookups()[0].first, "colr");

    // When the other word is missing too, the first failure stands and the fallbacks run.
    server.on("GET", simplified + "colour", page(test::spellcheckPage));
    // Both caches would hide the new reply: the online one may still hold the page for "colour",
    // and the outcome cache holds the entry stored for "colr".
    resetOnlineCache();
    DictionarySlotModel::clearCache();
    auto again = model("colr");
    again->load();
    ASSERT_TRUE(settle(*again));
    // With nothing to follow, the short system entry itself becomes the text.
    EXPECT_EQ(again->status(), DictionarySlotModel::Status::ofText("colr = colour"));
    EXPECT_EQ(again->sourceLabel(), "系统词典");
}

TEST_F(DictionarySlotModelTest, cardsShareOutcomesByTargetAndTermInAnyCase) {
    // The two targets use different paths, so the request count shows whether a look-up went to
    // the server or came from the cache.
    server.on("GET", simplified + "schedule", page(test::schedulePage));
    server.on("GET", "/dictionary/english/schedule", page(wordPage("schedule")));

    auto first = model("Schedule");
    first->load();
    ASSERT_TRUE(settle(*first));
    EXPECT_EQ(server.requestCount(), 1u);

    // Same target, other letter case: straight from the cache, no loading state.
    auto second = model("schedule");
    second->load();
    // No settle() comes before this, so the cached outcome must be in place when load() returns.
    EXPECT_EQ(second->status(), first->status());
    EXPECT_EQ(server.requestCount(), 1u);

    // Another target language has its own outcome.
    auto english = model("schedule", "en");
    english->load();
    ASSERT_TRUE(settle(*english));
    EXPECT_EQ(server.requestCount(), 2u);
    // This definition comes from the generated page at the English path, so the zh-Hans entry was
    // not reused.
    EXPECT_EQ(english->status().entry->senses.front().definition, "meaning of schedule");

    // Every card shown counts as a look-up, cached or not.
    EXPECT_EQ(recordedLookups().size(), 3u);
}

// The label is stored along with the outcome. A fresh model first names the source it would ask,
// here the system dictionary, and takes the label of the one that answered when load() finds the
// cached outcome.
TEST_F(DictionarySlotModelTest, aCachedOutcomeKeepsTheLabelOfTheSourceThatAnswered) {
    auto first = model("你好");
    first->load();
    ASSERT_TRUE(settle(*first));
    ASSERT_EQ(first->sourceLabel(), "CC-CEDICT");
    auto second = model("你好");
    EXPECT_EQ(second->sourceLabel(), "系统词典");
    second->load();
    EXPECT_EQ(second->sourceLabel(), "CC-CEDICT");
    EXPECT_EQ(second->status(), first->status());
}

TEST_F(DictionarySlotModelTest, theCacheKeepsSixtyFourOutcomesEvictingTheFirstStored) {
    // Chinese terms the system dictionary knows are cached synchronously by load().
    std::vector<std::string> terms;
    // Makes one term more than the cache holds: 词0 to 词64 are 65 terms for 64 places.
    for (int i = 0; i < 65; ++i) {
        terms.push_back("词" + std::to_string(i));
        system->texts[terms.back()] = "definition " + std::to_string(i);
    }
    // Each model is a temporary that dies at the end of its statement. That works because these
    // outcomes are stored before load() returns.
    for (int i = 0; i < 64; ++i)
        model(terms[i])->load();
    EXPECT_EQ(DictionarySlotModel::cachedOutcomeCount(), 64u);

    // Reading the first one does not protect it.
    model(terms[0])->load();
    // Storing the 65th outcome drops 词0, although it was read a moment ago. If reading renewed an
    // outcome's place, 词1 would be dropped instead.
    model(terms[64])->load();
    EXPECT_EQ(DictionarySlotModel::cachedOutcomeCount(), 64u);
    EXPECT_FALSE(DictionarySlotModel::isCached(terms[0], "zh-Hans"));
    EXPECT_TRUE(DictionarySlotModel::isCached(terms[1], "zh-Hans"));
    EXPECT_TRUE(DictionarySlotModel::isCached(terms[64], "zh-Hans"));
}

TEST_F(DictionarySlotModelTest, aReplacedLookUpNeverOverwritesTheNewerOutcome) {
    // Holds back the reply to the first request until open() is called, which makes the older
    // look-up finish after the newer one.
    auto slow = test::Gate::make();
    // The first request waits at the server; the retry's request fails at once.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The handler may be copied and run on the server's threads, so the copies share one atomic
    // counter. fetch_add returns the value before the increment, which is 0 for the first request
    // alone.
    server.on("GET", simplified + "schedule", [slow, calls](const test::RecordedRequest&) {
        if (calls->fetch_add(1) == 0) return page(test::schedulePage).withHeadGate(slow);
        return test::Reply::text(500, "down");
    });

    auto m = model("schedule");
    m->load();
    // The first request must have reached the server before the retry starts. Otherwise the retry
    // could arrive first and be the one that is held back.
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    m->load();
    ASSERT_TRUE(settle(*m));
    // The server failed, so CMUdict's pronunciation stands in.
    const auto newer = m->status();
    EXPECT_EQ(newer.kind, Kind::text);
    EXPECT_EQ(m->sourceLabel(), "CMUdict");

    slow->open();
    // Waiting for the threads and then processing events gives the late reply every chance to
    // arrive. Without both steps the checks below could pass just because nothing had been
    // delivered yet.
    EXPECT_TRUE(BackgroundThreads::waitForAll(5s));
    QCoreApplication::processEvents();
    EXPECT_EQ(m->status(), newer) << "the first look-up's entry arrived too late";
    EXPECT_EQ(m->sourceLabel(), "CMUdict");
    // Neither result may be stored: the newer one followed a server failure, and the older one was
    // replaced before it came in.
    EXPECT_FALSE(DictionarySlotModel::isCached("schedule", "zh-Hans"));
}

TEST_F(DictionarySlotModelTest, aModelDestroyedWhileLoadingPublishesNothing) {
    auto slow = test::Gate::make();
    server.on("GET", simplified + "schedule", page(test::schedulePage).withHeadGate(slow));
    auto m = model("schedule");
    m->load();
    // Makes sure that the look-up is under way when the model is destroyed, not still waiting to
    // start.
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    // Destroys the model while its reply is held back. The reply released next has no model to go
    // to and must not leave a record or a cached outcome.
    m.reset();
    slow->open();
    EXPECT_TRUE(BackgroundThreads::waitForAll(5s));
    QCoreApplication::processEvents();
    EXPECT_TRUE(recordedLookups().empty());
    EXPECT_FALSE(DictionarySlotModel::isCached("schedule", "zh-Hans"));
}

// Needs no fixture, because plainText() is static and works on a parsed entry alone.
TEST(DictionarySlotModelText, plainTextAddsTheFirstSensesExamples) {
    const CambridgeEntry entry = *CambridgeParser::parse(test::schedulePage);
    const std::string text = DictionarySlotModel::plainText(entry);
    // The examples are added after the entry's own text, which stays unchanged at the front.
    EXPECT_TRUE(text.starts_with(entry.asText()));
    // An example takes a numbered line with the sentence and, when there is a translation, a
    // second line below it.
    EXPECT_NE(text.find("\n例句1: We're working to a tight schedule.\n我们按照很紧的日程工作。"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n例句3: The work was completed on schedule."), std::string::npos);
    // The third example has no translation, so the text must end with its sentence and without a
    // trailing line break.
    EXPECT_TRUE(text.ends_with("例句3: The work was completed on schedule."))
        << "no empty translation line";
    EXPECT_EQ(text.find("火车时刻表"), std::string::npos) << "later senses' examples stay out";

    // An entry without senses has no first sense to take examples from, so the result equals
    // asText() with nothing added.
    const CambridgeEntry bare("word", "", {}, {});
    EXPECT_EQ(DictionarySlotModel::plainText(bare), bare.asText());
}
