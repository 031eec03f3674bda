/*
 * Tests the SQLite store beneath the offline dictionary: parsing both word lists, building the
 * tables, looking entries up and rendering them as text. A build runs as one transaction that also
 * writes a version mark into the meta table, and isBuilt answers from that mark, so a
 * half-finished or outdated file reads as unbuilt. Small inline lists make the row counts
 * checkable by hand. The last group repeats the look-ups on the database built from the real lists
 * and is skipped when they are missing.
 */
#include "core/Dictionaries/OfflineDictionaryStore.hpp"
#include "core/Persistence/SQLiteStatement.hpp"

#include "tests/core/Dictionaries/RealDictionaryData.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace quillora;
using test::RealDictionaryData;

namespace {

// Seven entries are usable: one for 你好, one for 学习 and five for 行. The "#" lines and the malformed
// line are skipped without an error, and the count in the header plays no part in the result.
const char* const smallCedict = "# CC-CEDICT\n"
                                "#! entries=9\n"
                                "你好 你好 [ni3 hao3] /hello; hi/\n"
                                "學習 学习 [xue2 xi2] /to learn/to study/\n"
                                "not a dictionary line\n"
                                "行 行 [xing2] /to walk/\n"
                                "行 行 [hang2] /row/\n"
                                "行 行 [heng2] /see 道行[dao4 heng2]/\n"
                                "行 行 [hang4] /see 樹行子|树行子[shu4 hang4 zi5]/\n"
                                "行 行 [xing4] /behaviour/\n";

// Yields three words. The ";;;" line and the numbered alternate tomato(2) are dropped, the text
// after "#" is cut off, and "Water" falls together with "water".
const char* const smallCmudict = ";;; CMUdict excerpt\n"
                                 "hello HH AH0 L OW1\n"
                                 "tomato T AH0 M EY1 T OW2\n"
                                 "tomato(2) T AH0 M AA1 T OW2\n"
                                 "water W AO1 T ER0 # trailing comment\n"
                                 "Water W AA1 T ER0\n";

class OfflineDictionaryStoreTest : public testing::Test {
protected:
    // The same path on each call, so a second store in one test reopens the first one's file.
    std::string path() const { return (dir / "dictionaries.sqlite").string(); }

    // The table text is pasted into the SQL as it stands, so a caller may add a WHERE clause to
    // it. -1 means the query gave no row, which keeps that apart from an empty table.
    static int count(OfflineDictionaryStore& store, const std::string& table) {
        SQLiteStatement statement(store.database(), "SELECT COUNT(*) FROM " + table);
        return statement.step() ? statement.columnInt(0) : -1;
    }

    test::TempDir dir;
};

TEST_F(OfflineDictionaryStoreTest, isBuiltOnlyWithTheCurrentMarkAndARebuildReplacesEverything) {
    OfflineDictionaryStore store(path());
    EXPECT_FALSE(store.isBuilt());

    store.build(smallCedict, smallCmudict);
    EXPECT_TRUE(store.isBuilt());
    EXPECT_EQ(count(store, "cedict"), 7);
    EXPECT_EQ(count(store, "cmudict"), 3);

    // Each entry is found under both of its forms, once when they are the same.
    EXPECT_EQ(count(store, "headword"), 8);

    // Turns the mark into that of an older layout. The rows are untouched, yet the file must now
    // count as unbuilt.
    store.database().exec("UPDATE meta SET value='1' WHERE key='built_version'");
    EXPECT_FALSE(store.isBuilt());
    store.build(smallCedict, smallCmudict);
    EXPECT_TRUE(store.isBuilt());
    // A build that added to the old rows instead of replacing them would give 14 here.
    EXPECT_EQ(count(store, "cedict"), 7);
    // One for 你好, two for 學習 and 学习, and five for 行, whose two forms are equal.
    EXPECT_EQ(count(store, "headword"), 8);
    EXPECT_EQ(count(store, "cmudict"), 3);
    // The new mark takes the place of the old one instead of joining it.
    EXPECT_EQ(count(store, "meta"), 1);

    // The mark survives reopening, which is what spares a restart the build.
    OfflineDictionaryStore reopened(path());
    EXPECT_TRUE(reopened.isBuilt());
}

TEST_F(OfflineDictionaryStoreTest, aFileOfTheFirstLayoutIsRebuiltIntoTheCurrentOne) {
    {
        // The scope closes this connection before the store opens the same file.
        SQLiteDatabase old(path());
        // The earlier layout has no headword table, finds entries through one index per form and
        // carries the mark 1.
        old.exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                 "CREATE TABLE cedict(simplified TEXT NOT NULL, traditional TEXT NOT NULL, "
                 "pinyin TEXT NOT NULL, definitions TEXT NOT NULL);"
                 "CREATE INDEX idx_cedict_simplified ON cedict(simplified);"
                 "CREATE INDEX idx_cedict_traditional ON cedict(traditional);"
                 "CREATE TABLE cmudict(word TEXT PRIMARY KEY, ipa TEXT NOT NULL);"
                 "INSERT INTO cedict VALUES('旧','舊','jiu4','old');"
                 "INSERT INTO meta VALUES('built_version','1');");
    }
    OfflineDictionaryStore store(path());
    EXPECT_FALSE(store.isBuilt());
    store.build(smallCedict, smallCmudict);
    EXPECT_TRUE(store.isBuilt());
    EXPECT_EQ(count(store, "sqlite_master WHERE type='index' AND name LIKE 'idx_cedict_%'"), 0)
        << "the old per-form indexes only slowed the build down";
    // The row of the old file is gone after the rebuild, not merged with the new entries.
    EXPECT_TRUE(store.chineseEntries("旧", 4).empty());
    EXPECT_EQ(store.chineseEntries("学习", 4).size(), 1u);
}

TEST_F(OfflineDictionaryStoreTest, findsEntriesByEitherHeadwordExactlyInSourceOrder) {
    OfflineDictionaryStore store(path());
    store.build(smallCedict, smallCmudict);

    // The fields are the traditional form, the simplified form, the pinyin and the senses.
    const CEDICTEntry study{"學習", "学习", "xue2 xi2", {"to learn", "to study"}};
    EXPECT_EQ(store.chineseEntries("学习", 4), std::vector{study});
    EXPECT_EQ(store.chineseEntries("學習", 4), std::vector{study});
    // The term is matched whole: a trailing space is not trimmed, and a leading part of a headword
    // finds nothing.
    EXPECT_TRUE(store.chineseEntries("学习 ", 4).empty());
    EXPECT_TRUE(store.chineseEntries("学", 4).empty());

    const auto rows = store.chineseEntries("行", 4);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].pinyin, "xing2");
    // The fourth row in the source; the fifth, xing4, falls outside the limit.
    EXPECT_EQ(rows[3].pinyin, "hang4");
    EXPECT_EQ(store.chineseEntries("行", 100).size(), 5u);
    EXPECT_TRUE(store.chineseEntries("行", 0).empty());
    // SQLite reads a negative LIMIT as no limit at all, so an empty result here shows that -1 does
    // not simply return every row.
    EXPECT_TRUE(store.chineseEntries("行", -1).empty());

    // A term that is the traditional form of one entry and the simplified form of the next
    // still comes back in file order, also when the limit cuts the list.
    store.build("乾 干 [gan1] /dry/\n亁 乾 [qian2] /variant of 乾/\n乾 乾 [qian2] /heaven/\n", "");
    const auto mixed = store.chineseEntries("乾", 4);
    // The third entry has 乾 in both forms and still appears once.
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[0].definitions, std::vector<std::string>{"dry"});
    EXPECT_EQ(mixed[1].definitions, std::vector<std::string>{"variant of 乾"});
    EXPECT_EQ(mixed[2].definitions, std::vector<std::string>{"heaven"});
    const auto firstTwo = store.chineseEntries("乾", 2);
    ASSERT_EQ(firstTwo.size(), 2u);
    // The two rows kept match through different forms, so the limit applies to the merged list in
    // source order and not to each form separately.
    EXPECT_EQ(firstTwo[1].definitions, std::vector<std::string>{"variant of 乾"});
}

TEST_F(OfflineDictionaryStoreTest, lookUpsReuseTheirCompiledStatements) {
    OfflineDictionaryStore store(path());
    store.build(smallCedict, smallCmudict);
    // Walks the prepared statements that are still open on the connection; passing null asks for
    // the first one.
    const auto statements = [&] {
        std::vector<sqlite3_stmt*> all;
        for (auto* s = sqlite3_next_stmt(store.database().handle(), nullptr); s;
             s = sqlite3_next_stmt(store.database().handle(), s))
            all.push_back(s);
        return all;
    };
    store.chineseEntries("行", 4);
    store.ipa("hello");
    const auto afterFirst = statements();
    // One statement for each kind of look-up. Those used by the build have been finalized by now.
    EXPECT_EQ(afterFirst.size(), 2u);
    for (int i = 0; i < 50; ++i) {
        // Alternating terms with four rows and one row would expose a reused statement that had
        // not been reset or had kept its old binding.
        EXPECT_EQ(store.chineseEntries(i % 2 ? "行" : "学习", 4).size(), i % 2 ? 4u : 1u);
        EXPECT_EQ(store.ipa(i % 2 ? "Hello" : "water"), i % 2 ? "həlˈoʊ" : "wˈɔtɚ");
    }
    // Compares the handles themselves, so statements that were finalized and prepared again would
    // normally show up even though their number stayed the same.
    EXPECT_EQ(statements(), afterFirst);
}

TEST_F(OfflineDictionaryStoreTest, findsPronunciationsCaselesslyAndKeepsTheFirstReading) {
    OfflineDictionaryStore store(path());
    store.build(smallCedict, smallCmudict);
    EXPECT_EQ(store.ipa("hello"), "həlˈoʊ");
    EXPECT_EQ(store.ipa("HeLLo"), "həlˈoʊ");
    // EY1 carries the main stress and OW2 the secondary one, hence ˈ before eɪ and ˌ before oʊ.
    EXPECT_EQ(store.ipa("tomato"), "təmˈeɪtˌoʊ");
    // "Water" lower-cases to a word already present: the first pronunciation stays.
    EXPECT_EQ(store.ipa("water"), "wˈɔtɚ");
    EXPECT_EQ(store.ipa(" hello"), std::nullopt);
    // Numbered alternates are left out of the table, so they cannot be found under their raw
    // spelling either.
    EXPECT_EQ(store.ipa("tomato(2)"), std::nullopt);
    EXPECT_EQ(store.ipa("missing"), std::nullopt);
}

TEST_F(OfflineDictionaryStoreTest, splitsLinesAtEveryLineTerminator) {
    OfflineDictionaryStore store(path());
    // Covers CRLF, a lone CR, U+2028, U+0085 and U+2029 in turn. Splitting at "\n" alone would run
    // most of these entries together.
    store.build(
        "一 一 [yi1] /one/\r\n二 二 [er4] /two/\r三 三 [san1] /three/\u2028四 四 [si4] /four/"
        "\u0085五 五 [wu3] /five/\u2029六 六 [liu4] /six/",
        "one W AH1 N\r\ntwo T UW1\rthree TH R IY1");
    for (const char* word : {"一", "二", "三", "四", "五", "六"})
        EXPECT_EQ(store.chineseEntries(word, 4).size(), 1u) << word;
    // The last line has no terminator and must still be read, without stray characters in its
    // sense.
    EXPECT_EQ(store.chineseEntries("六", 1).at(0).definitions, std::vector<std::string>{"six"});
    EXPECT_EQ(store.ipa("two"), "tˈu");
    EXPECT_EQ(store.ipa("three"), "θɹˈi");
}

TEST_F(OfflineDictionaryStoreTest, buildsWithAnEmptyPronunciationList) {
    OfflineDictionaryStore store(path());
    store.build(smallCedict, "");
    // An empty list is valid input: the build completes and is marked, with no pronunciations in
    // it.
    EXPECT_TRUE(store.isBuilt());
    EXPECT_EQ(count(store, "cmudict"), 0);
    EXPECT_EQ(store.chineseEntries("你好", 4).size(), 1u);
}

TEST_F(OfflineDictionaryStoreTest, aFailedMarkRollsBackTheWholeBuild) {
    OfflineDictionaryStore store(path());
    store.build("旧 旧 [jiu4] /old/\n", "old OW1 L D\n");
    // Installed after the first build, so that one keeps its mark. From here on any insert into
    // meta aborts, and with it the build that tries to write its mark.
    store.database().exec("CREATE TRIGGER refuse_mark BEFORE INSERT ON meta "
                          "BEGIN SELECT RAISE(ABORT, 'mark refused'); END;");

    try {
        store.build(smallCedict, smallCmudict);
        FAIL() << "the build should have failed";
    } catch (const HistoryStoreError& e) {
        // The error comes from running a statement, not from opening the database.
        EXPECT_EQ(e.kind(), HistoryStoreError::Kind::step);
        EXPECT_NE(e.message().find("mark refused"), std::string::npos) << e.message();
    }
    // Everything of the failed call is gone; the earlier build is intact and still marked.
    EXPECT_TRUE(store.isBuilt());
    // The single row of 旧. Without the rollback the seven new entries would be here instead.
    EXPECT_EQ(count(store, "cedict"), 1);
    EXPECT_EQ(store.chineseEntries("旧", 4).size(), 1u);
    EXPECT_TRUE(store.chineseEntries("你好", 4).empty());
    EXPECT_EQ(store.ipa("hello"), std::nullopt);

    // On a fresh file the failure leaves it unmarked and empty.
    test::TempDir other;
    OfflineDictionaryStore fresh((other / "d.sqlite").string());
    // Opening the store has already created the meta table, so the trigger can be added before any
    // build.
    fresh.database().exec("CREATE TRIGGER refuse_mark BEFORE INSERT ON meta "
                          "BEGIN SELECT RAISE(ABORT, 'mark refused'); END;");
    EXPECT_THROW(fresh.build(smallCedict, smallCmudict), HistoryStoreError);
    EXPECT_FALSE(fresh.isBuilt());
    EXPECT_EQ(count(fresh, "cedict"), 0);
    EXPECT_EQ(count(fresh, "cmudict"), 0);
}

TEST_F(OfflineDictionaryStoreTest, failsToOpenInAMissingFolderAndReadsAForeignFileAsUnbuilt) {
    try {
        // SQLite creates a missing file but not a missing folder, and the store does not create
        // one either.
        OfflineDictionaryStore store((dir / "no-such-folder" / "d.sqlite").string());
        FAIL() << "opening should have failed";
    } catch (const HistoryStoreError& e) {
        EXPECT_EQ(e.kind(), HistoryStoreError::Kind::open);
        EXPECT_FALSE(e.message().empty());
    }
    // A file whose meta table has another shape: the schema script keeps it, isBuilt says no.
    {
        // This table has no key or value column, so the mark cannot be read from it. That has to
        // come out as "not built" and not as an exception.
        SQLiteDatabase foreign(path());
        foreign.exec("CREATE TABLE meta(k TEXT);");
    }
    OfflineDictionaryStore store(path());
    EXPECT_FALSE(store.isBuilt());
}

TEST(OfflineDictionaryRenderTest, rendersNumberedSensesAndTheTraditionalForm) {
    // No entries give an absent result, not an empty string, so callers can tell that nothing was
    // found.
    EXPECT_EQ(OfflineDictionaryStore::renderChinese({}), std::nullopt);
    EXPECT_EQ(
        OfflineDictionaryStore::renderChinese({{"你好", "你好", "ni3 hao3", {"hello", "hi"}}}),
        "nǐ hǎo\n① hello\n② hi");
    // The traditional form is shown only where it differs from the simplified one, so 學習 gets the
    // bracket and 律 does not. In "Lu:4" the "u:" stands for ü, and the capital survives: Lǜ.
    EXPECT_EQ(OfflineDictionaryStore::renderChinese({{"學習", "学习", "xue2 xi2", {"to learn"}},
                                                     {"律", "律", "Lu:4", {"surname Lü"}}}),
              "xué xí（繁：學習）\n① to learn\n\nLǜ\n① surname Lü");

    // Twelve senses go in and ten come out: the list stops at ⑩ and drops s11 and s12 without a
    // sign.
    CEDICTEntry many{"多", "多", "duo1", {}};
    for (int i = 1; i <= 12; ++i)
        many.definitions.push_back("s" + std::to_string(i));
    EXPECT_EQ(OfflineDictionaryStore::renderChinese({many}),
              "duō\n① s1\n② s2\n③ s3\n④ s4\n⑤ s5\n⑥ s6\n⑦ s7\n⑧ s8\n⑨ s9\n⑩ s10");
}

// The database built from the real word lists.
class RealOfflineDictionaryTest : public testing::Test {
protected:
    // A skip here also keeps the test body from running, so the tests can use the store without
    // checking that it is set.
    void SetUp() override {
        if (!RealDictionaryData::builtDatabase())
            GTEST_SKIP() << RealDictionaryData::missingMessage;
        store.emplace(RealDictionaryData::builtDatabase()->string());
    }
    // Optional because the path is known only once SetUp has found or built the database.
    std::optional<OfflineDictionaryStore> store;
};

TEST_F(RealOfflineDictionaryTest, holdsEveryEntryOfBothLists) {
    EXPECT_TRUE(store->isBuilt());
    SQLiteStatement cedict(store->database(), "SELECT COUNT(*) FROM cedict");
    // A row must have been stepped to before its column is read, hence the ASSERT.
    ASSERT_TRUE(cedict.step());
    EXPECT_EQ(cedict.columnInt(0), 125049); // the entry count in the file's own header
    SQLiteStatement cmudict(store->database(), "SELECT COUNT(*) FROM cmudict");
    ASSERT_TRUE(cmudict.step());
    EXPECT_EQ(cmudict.columnInt(0), 126046); // the lines that are not numbered alternates
}

TEST_F(RealOfflineDictionaryTest, answersChineseHeadwords) {
    EXPECT_EQ(OfflineDictionaryStore::renderChinese(store->chineseEntries("你好", 4)),
              "nǐ hǎo\n① hello; hi");

    // 和 has eight rows; the limit keeps the first four of the source, in its order.
    EXPECT_EQ(store->chineseEntries("和", 100).size(), 8u);
    const auto he = store->chineseEntries("和", 4);
    ASSERT_EQ(he.size(), 4u);
    EXPECT_EQ(he[0].traditional, "咊");
    EXPECT_EQ(he[0].definitions, std::vector<std::string>{"old variant of 和[he2]"});
    // Case in the pinyin is kept: He2 and he2 are separate rows of the source.
    EXPECT_EQ(he[1].pinyin, "He2");
    EXPECT_EQ(he[2].pinyin, "he2");
    EXPECT_EQ(he[3].pinyin, "he4");

    const auto study = store->chineseEntries("學習", 4);
    ASSERT_FALSE(study.empty());
    EXPECT_EQ(study[0].simplified, "学习");
    // Either form of the word leads to the same entries, in the same order.
    EXPECT_EQ(store->chineseEntries("学习", 4), study);

    EXPECT_EQ(OfflineDictionaryStore::renderChinese(store->chineseEntries("律", 1)),
              "Lǜ\n① surname Lü");
    // A headword may contain digits. The "11" in its pinyin has no tone and is copied through
    // unchanged.
    const auto area = OfflineDictionaryStore::renderChinese(store->chineseEntries("11区", 4));
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->starts_with("11 Qū（繁：11區）\n① (ACG) Japan")) << *area;
}

TEST_F(RealOfflineDictionaryTest, answersEnglishPronunciations) {
    EXPECT_EQ(store->ipa("hello"), "həlˈoʊ");
    EXPECT_EQ(store->ipa("Hello"), "həlˈoʊ");
    // Words with alternates keep their first reading.
    EXPECT_EQ(store->ipa("tomato"), "təmˈeɪtˌoʊ");
    // The word starts with its stressed vowel, so the mark comes first.
    EXPECT_EQ(store->ipa("either"), "ˈiðɚ");
    EXPECT_EQ(store->ipa("aalborg"), "ˈɔlbɔɹɡ");
    EXPECT_EQ(store->ipa("qzxwvk"), std::nullopt);
}

} // namespace
