/*
 * Exercises a vocabulary book kept in SQLite: look-ups are normalised into one row per word,
 * reviews move a row through spaced-repetition boxes, and lists, searches and exports read the
 * rows back. Each fixture test gets a store in its own temporary folder and moves time by hand
 * through a manual clock, so that times can be compared exactly. Two tests also open a database
 * file directly, one to plant an older table and one to drop the current table. The export tests
 * need no database and compare the produced text exactly.
 */
#include "core/Persistence/VocabularyStore.hpp"
#include "core/Base/Clock.hpp"
#include "core/Persistence/SQLiteStatement.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

class VocabularyStoreTest : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the store takes the path and the
    // clock when it is built, and it is gone before the folder that holds its file.
    test::TempDir dir{"quillora-vocabulary"};
    std::string path = (dir / VocabularyStore::fileName).string();
    ManualClock clock;
    VocabularyStore store{path, clock};

    // Fetches the single entry a test expects. ASSERT_EQ cannot be used in a function that returns
    // a value, so a wrong size is reported by EXPECT_EQ, and an empty list gives a blank entry
    // instead of an out-of-range read.
    VocabularyEntry only() {
        auto all = store.entries(false, -1);
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? VocabularyEntry{} : all[0];
    }

    // Reduces entries to their words in list order, so one comparison checks both the selection
    // and the sorting.
    static std::vector<std::string> words(const std::vector<VocabularyEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e.word);
        return out;
    }
};

} // namespace

TEST_F(VocabularyStoreTest, capturesOnceThenCountsFurtherLookups) {
    const auto first = clock.now();
    // The outer spaces, the line break and the capital go before the word is stored. That is why
    // the all-capitals look-up further down finds this row and raises its count instead of adding
    // a second one.
    store.recordLookup("  Serendipity\n", "意外发现", "zh-Hans");
    auto entry = only();
    EXPECT_EQ(entry.word, "serendipity");
    EXPECT_EQ(entry.lookupCount, 1);
    EXPECT_EQ(entry.firstSeen, first);
    EXPECT_EQ(entry.lastSeen, first);
    EXPECT_EQ(entry.srsBox, 0);

    clock.advance(90s);
    store.recordLookup("SERENDIPITY", "机缘巧合", "ja");
    entry = only();
    EXPECT_EQ(entry.lookupCount, 2);
    EXPECT_EQ(entry.preview, "机缘巧合") << "the latest preview wins";
    EXPECT_EQ(entry.targetLanguage, "zh-Hans") << "the first target language stays";
    EXPECT_EQ(entry.firstSeen, first);
    EXPECT_EQ(entry.lastSeen, first + 90s);
}

TEST_F(VocabularyStoreTest, keepsOnlyWordsAndShortPhrases) {
    struct Case {
        std::string text;
        bool qualifies;
    };
    // The limits are 64 characters and three words. The long Chinese case has 64 characters but
    // 192 bytes in UTF-8, so a limit counted in bytes would wrongly refuse it.
    const std::vector<Case> cases = {
        {"", false},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四"
         "五六七八九十一二三四五六七八九十一二三四",
         true}, // 64
        {"look up to", true},
        {"look  up   to", true}, // runs of spaces are one gap
        {"a b c d", false},
        {"e\u0301", true}, // one character written with a combining accent
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VocabularyStore::isVocabularyWord(c.text), c.qualifies) << c.text;
    }
    // Recording applies the same filter without raising an error: four words, or nothing but white
    // space, leave the book empty.
    store.recordLookup("one two three four", "", "zh-Hans");
    store.recordLookup(" \n ", "", "zh-Hans");
    EXPECT_EQ(store.count(), 0);
    // Trimming includes the ideographic space U+3000, and lower-casing reaches past ASCII, unlike
    // the case folding of the search.
    EXPECT_EQ(VocabularyStore::normalize("\u3000Ärger \t"), "ärger");
}

TEST_F(VocabularyStoreTest, newWordsAreDueAtOnceAndReviewsMoveThemThroughTheBoxes) {
    store.recordLookup("ephemeral", "短暂的", "zh-Hans");
    const auto id = only().id;
    EXPECT_EQ(words(store.dueEntries(clock.now(), 10)), (std::vector<std::string>{"ephemeral"}));
    EXPECT_EQ(store.dueCount(clock.now()), 1);

    // Remember it every time it comes due: boxes 1 to 5, then 5 again.
    const std::vector<std::pair<int, std::chrono::seconds>> path = {
        {1, 86400s}, {2, 259200s}, {3, 604800s}, {4, 1209600s}, {5, 2592000s}, {5, 2592000s}};
    // The waits are 1, 3, 7, 14 and 30 days. Each pass ends exactly at the due time it checked, so
    // the next review happens at that moment; the step of one second less than the wait, then one
    // second, pins the boundary as inclusive.
    for (const auto& [box, wait] : path) {
        const auto result = store.applyReview(id, SRSGrade::good, clock.now());
        EXPECT_EQ(result, (SRSScheduler::Result{box, clock.now() + wait}));
        EXPECT_EQ(only().srsBox, box);
        EXPECT_EQ(only().srsDueAt, clock.now() + wait);
        EXPECT_EQ(store.dueCount(clock.now()), 0) << "not due before its interval";
        clock.advance(wait - 1s);
        EXPECT_EQ(store.dueCount(clock.now()), 0);
        clock.advance(1s);
        EXPECT_EQ(store.dueCount(clock.now()), 1) << "due exactly at its time";
    }
    // In the top box a hard grade keeps the word where it is, while a failed one sends it straight
    // back to box 0, due again in ten minutes.
    EXPECT_EQ(store.applyReview(id, SRSGrade::hard, clock.now()).box, 5);
    const auto forgotten = store.applyReview(id, SRSGrade::again, clock.now());
    EXPECT_EQ(forgotten, (SRSScheduler::Result{0, clock.now() + 600s}));

    // A later look-up leaves the review state alone.
    store.recordLookup("Ephemeral", "转瞬即逝", "zh-Hans");
    EXPECT_EQ(only().srsBox, 0);
    EXPECT_EQ(only().srsDueAt, clock.now() + 600s);
}

TEST_F(VocabularyStoreTest, listsByRecencyOrCountAndDueWordsMostOverdueFirst) {
    // Counting seconds from the start, the words come in at 0, 10 and 20. Two more look-ups of
    // alpha at 30 and one of beta at 31 give last-seen times of alpha 30, beta 31, gamma 20 and
    // counts of 3, 2 and 1, so the two sort orders differ.
    for (const char* word : {"alpha", "beta", "gamma"}) {
        store.recordLookup(word, std::string("预览 ") + word, "zh-Hans");
        clock.advance(10s);
    }
    store.recordLookup("alpha", "预览 alpha", "zh-Hans");
    store.recordLookup("alpha", "预览 alpha", "zh-Hans");
    clock.advance(1s);
    store.recordLookup("beta", "预览 beta", "zh-Hans");
    clock.advance(10s);

    EXPECT_EQ(words(store.entries(false, 10)),
              (std::vector<std::string>{"beta", "alpha", "gamma"}));
    EXPECT_EQ(words(store.entries(true, 10)), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(words(store.entries(true, 1)), (std::vector<std::string>{"alpha"}));

    // Sorted by recency, this list puts gamma at index 2.
    const auto ids = store.entries(false, -1);
    // gamma due earliest; alpha and beta never reviewed (due time 0): equal, newest look-up first.
    const auto gamma = ids[2].id;
    store.applyReview(gamma, SRSGrade::again, clock.now() - 3600s); // due 50 minutes ago
    // Due times sort ascending. The zero of the unreviewed words lies far before gamma's time of
    // 50 minutes ago, so gamma comes last and is the one a limit of two cuts off.
    EXPECT_EQ(words(store.dueEntries(clock.now(), 10)),
              (std::vector<std::string>{"beta", "alpha", "gamma"}));
    EXPECT_EQ(words(store.dueEntries(clock.now(), 2)), (std::vector<std::string>{"beta", "alpha"}));
}

TEST_F(VocabularyStoreTest, searchMatchesTheKeywordAsALikePatternInWordOrPreview) {
    store.recordLookup("resilience", "韧性", "zh-Hans");
    clock.advance(1s);
    store.recordLookup("über", "超越", "zh-Hans");
    clock.advance(1s);
    store.recordLookup("o'clock", "点钟", "zh-Hans");
    clock.advance(1s);
    store.recordLookup("snake_case", "蛇形命名", "zh-Hans");
    clock.advance(1s);
    store.recordLookup("percent", "100% 的比例", "zh-Hans");
    // The clock moves between the look-ups so that each word has its own time; matches come back
    // newest first, the reverse of the order of recording.
    const std::vector<std::string> all{"percent", "snake_case", "o'clock", "über", "resilience"};
    EXPECT_EQ(words(store.search("%", 10)), all) << "\"%\" matches every word";
    EXPECT_EQ(words(store.search("_", 10)), all) << "\"_\" matches any one character";
    EXPECT_EQ(words(store.search("100%", 10)), (std::vector<std::string>{"percent"}));
    // The pattern may match anywhere in the word: "erc" in percent, "e_c" in snake_case and "enc"
    // in resilience.
    EXPECT_EQ(words(store.search("e_c", 10)),
              (std::vector<std::string>{"percent", "snake_case", "resilience"}));
    EXPECT_EQ(words(store.search("r_s", 10)), (std::vector<std::string>{"resilience"}))
        << "\"_\" stands for the \"e\" of \"res\"";
    EXPECT_EQ(words(store.search("RESIL", 10)), (std::vector<std::string>{"resilience"}));
    EXPECT_EQ(words(store.search("ÜBER", 10)), std::vector<std::string>{})
        << "only ASCII ignores case";
    EXPECT_EQ(words(store.search("韧", 10)), (std::vector<std::string>{"resilience"}));
    // A quote in the keyword must reach SQLite as data, not end a string in the statement.
    EXPECT_EQ(words(store.search("'", 10)), (std::vector<std::string>{"o'clock"}));
}

TEST_F(VocabularyStoreTest, reviewingADeletedWordFailsAndChangesNothing) {
    store.recordLookup("transient", "短暂的", "zh-Hans");
    const auto id = only().id;
    store.remove(id);
    try {
        store.applyReview(id, SRSGrade::good, clock.now());
        FAIL() << "a missing word must fail";
    } catch (const HistoryStoreError& error) {
        // The error is compared as a whole, so the message has to carry the id of the missing
        // word.
        EXPECT_EQ(error, HistoryStoreError::step("生词不存在（id=" + std::to_string(id) + "）"));
    }
    store.recordLookup("transient", "短暂的", "zh-Hans");
    EXPECT_EQ(only().srsBox, 0) << "a word captured again starts over";
    EXPECT_EQ(only().lookupCount, 1);
    store.clearAll();
    EXPECT_EQ(store.count(), 0);
}

TEST_F(VocabularyStoreTest, upgradesABookMadeBeforeReviewScheduling) {
    const std::string oldPath = (dir / "old.sqlite").string();
    {
        // This table has no review columns. The inner scope closes the raw connection before the
        // store opens the file and upgrades it.
        SQLiteDatabase raw(oldPath);
        raw.exec("CREATE TABLE vocabulary(id INTEGER PRIMARY KEY AUTOINCREMENT, word TEXT NOT NULL "
                 "UNIQUE, preview TEXT NOT NULL DEFAULT '', target_lang TEXT NOT NULL DEFAULT '', "
                 "lookup_count INTEGER NOT NULL DEFAULT 1, first_seen REAL NOT NULL, last_seen "
                 "REAL NOT NULL); INSERT INTO vocabulary(word, first_seen, last_seen) "
                 "VALUES('legacy', 1, 2)");
    }
    VocabularyStore upgraded(oldPath, clock);
    // The old row was never reviewed, so the upgrade has to leave it due at once.
    EXPECT_EQ(words(upgraded.dueEntries(clock.now(), 10)), (std::vector<std::string>{"legacy"}));
    VocabularyStore reopened(oldPath, clock); // a current book opens without complaint
    EXPECT_EQ(reopened.count(), 1);
}

TEST_F(VocabularyStoreTest, aFailedReadThrowsInsteadOfReturningAShortList) {
    store.recordLookup("word", "", "zh-Hans");
    {
        // A second connection drops the table beneath the open store, so its next read fails
        // inside SQLite; an empty result would look like an empty book.
        SQLiteDatabase raw(path);
        raw.exec("DROP TABLE vocabulary");
    }
    EXPECT_THROW(store.entries(false, 10), HistoryStoreError);
    EXPECT_THROW(store.dueCount(clock.now()), HistoryStoreError);
}

TEST(VocabularyExport, csvQuotesWordAndPreviewAndKeepsLineBreaks) {
    VocabularyEntry entry;
    entry.word = "say \"hi\"";
    entry.lookupCount = 3;
    entry.preview = "打招呼\n问候, 你好";
    // Word and preview are quoted, with inner quotes doubled, while the count stays bare. The last
    // row has no line break after it, and an empty list still yields the header.
    EXPECT_EQ(VocabularyStore::csv({entry}),
              "word,lookup_count,preview\n\"say \"\"hi\"\"\",3,\"打招呼\n问候, 你好\"");
    EXPECT_EQ(VocabularyStore::csv({}), "word,lookup_count,preview");
}

TEST(VocabularyExport, ankiTSVKeepsEveryEntryOnOneLineOfTwoFields) {
    struct Case {
        std::string word, preview, line;
    };
    // A tab becomes one space and a line break becomes <br>, with "\r\n" counting as a single
    // break. A raw tab or break would split the entry into extra fields or lines.
    const std::vector<Case> cases = {
        {"tab\tword", "第一行\n第二行\t尾", "tab word\t第一行<br>第二行 尾"},
        {"windows", "一\r\n二", "windows\t一<br>二"},
        {"old mac", "一\r二\r", "old mac\t一<br>二<br>"},
        {"two\nlines", "x", "two<br>lines\tx"},
        {"cr\rword", "", "cr<br>word\t"},
        {"both\r\n", "\t\t", "both<br>\t  "},
    };
    std::vector<VocabularyEntry> entries;
    std::string expected;
    for (const Case& c : cases) {
        VocabularyEntry entry;
        entry.word = c.word;
        entry.preview = c.preview;
        EXPECT_EQ(VocabularyStore::ankiTSV({entry}), c.line) << c.word;
        entries.push_back(entry);
        expected += (expected.empty() ? "" : "\n") + c.line;
    }
    const std::string all = VocabularyStore::ankiTSV(entries);
    EXPECT_EQ(all, expected);
    // Entries are joined by line breaks with none at the end, so six entries hold five breaks and
    // six tabs, one tab in each.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), static_cast<long>(cases.size() - 1));
    EXPECT_EQ(all.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(all.begin(), all.end(), '\t'), static_cast<long>(cases.size()));
    EXPECT_EQ(VocabularyStore::ankiTSV({}), "");
}
