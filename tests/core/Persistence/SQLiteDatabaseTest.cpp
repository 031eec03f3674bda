#include "core/Persistence/SQLiteDatabase.hpp"
#include "core/Persistence/SQLiteStatement.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

class SQLiteDatabaseTest : public testing::Test {
protected:
    test::TempDir dir{"quillora-sqlite"};
    std::string path = (dir / "test.sqlite").string();

    static std::string scalarText(SQLiteDatabase& db, const std::string& sql) {
        SQLiteStatement statement(db, sql);
        return statement.step() ? statement.columnText(0) : "<no row>";
    }

    template <class F> static HistoryStoreError errorOf(F&& f) {
        try {
            f();
        } catch (const HistoryStoreError& error) {
            return error;
        }
        ADD_FAILURE() << "no HistoryStoreError thrown";
        return HistoryStoreError::step("");
    }
};

} // namespace

TEST_F(SQLiteDatabaseTest, openingInsideAMissingFolderFailsWithSQLitesMessage) {
    const auto error = errorOf([&] { SQLiteDatabase db((dir / "missing" / "x.sqlite").string()); });
    EXPECT_EQ(error, HistoryStoreError::open("unable to open database file"));
}

TEST_F(SQLiteDatabaseTest, opensInWriteAheadLogModeAndKeepsDataAcrossConnections) {
    {
        SQLiteDatabase db(path);
        EXPECT_EQ(scalarText(db, "PRAGMA journal_mode"), "wal");
        db.exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES('留存')");
    }
    SQLiteDatabase again(path);
    EXPECT_EQ(scalarText(again, "SELECT x FROM t"), "留存");
}

TEST_F(SQLiteDatabaseTest, execStopsAtTheFailingStatementAndKeepsTheEarlierOnes) {
    SQLiteDatabase db(path);
    const auto error = errorOf([&] {
        db.exec("CREATE TABLE kept(x); INSERT INTO missing VALUES(1); CREATE TABLE never(y)");
    });
    EXPECT_EQ(error, HistoryStoreError::step("no such table: missing"));
    EXPECT_EQ(scalarText(db, "SELECT count(*) FROM sqlite_master WHERE name='kept'"), "1");
    EXPECT_EQ(scalarText(db, "SELECT count(*) FROM sqlite_master WHERE name='never'"), "0");
}

TEST_F(SQLiteDatabaseTest, syntaxErrorIsAPrepareErrorWhenCompiledAndAStepErrorWhenRun) {
    SQLiteDatabase db(path);
    const std::string bad = "SELEKT 1";
    const auto compiled = errorOf([&] { sqlite3_finalize(db.prepare(bad)); });
    const auto ran = errorOf([&] { db.exec(bad); });
    EXPECT_EQ(compiled.kind(), HistoryStoreError::Kind::prepare);
    EXPECT_EQ(ran.kind(), HistoryStoreError::Kind::step);
    EXPECT_EQ(compiled.message(), "near \"SELEKT\": syntax error");
    EXPECT_EQ(ran.message(), compiled.message());
    EXPECT_EQ(errorOf([&] { SQLiteStatement(db, "   "); }).kind(), HistoryStoreError::Kind::prepare)
        << "text holding no statement cannot be run";
}

TEST_F(SQLiteDatabaseTest, readsNullTextAsEmptyAndAnyNonZeroAsTrue) {
    SQLiteDatabase db(path);
    db.exec("CREATE TABLE t(s TEXT, b INTEGER); INSERT INTO t VALUES(NULL, 2), ('a', 0)");
    SQLiteStatement statement(db, "SELECT s, b FROM t ORDER BY rowid");
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(SQLiteDatabase::text(statement.get(), 0), "");
    EXPECT_TRUE(statement.columnBool(1));
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.columnText(0), "a");
    EXPECT_FALSE(statement.columnBool(1));
    EXPECT_FALSE(statement.step());
}

TEST_F(SQLiteDatabaseTest, bindsTextWholeAndDatesWithFractions) {
    SQLiteDatabase db(path);
    db.exec("CREATE TABLE t(s TEXT, d REAL)");
    const std::string withNul("a\0b", 3);
    const auto when =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'250));
    SQLiteStatement insert(db, "INSERT INTO t VALUES(?, ?)");
    insert.bind(1, withNul).bind(2, when);
    insert.run();

    SQLiteStatement read(db, "SELECT s, d FROM t");
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.columnText(0), withNul);
    EXPECT_DOUBLE_EQ(read.columnDouble(1), 1'700'000'000.25);
    EXPECT_EQ(read.columnDate(1), when);
}

TEST_F(SQLiteDatabaseTest, aStepThatFailsMidwayThrowsInsteadOfEndingTheRows) {
    SQLiteDatabase db(path);
    db.exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES(1),(2),(3)");
    // abs() of the smallest integer overflows, so the third row fails while stepping.
    SQLiteStatement statement(
        db, "SELECT CASE WHEN x=3 THEN abs(-9223372036854775807-1) ELSE x END FROM t");
    EXPECT_TRUE(statement.step());
    EXPECT_TRUE(statement.step());
    const auto error = errorOf([&] { statement.step(); });
    EXPECT_EQ(error, HistoryStoreError::step("integer overflow"));
}

TEST_F(SQLiteDatabaseTest, transactionCommitsOnSuccessAndRollsBackOnError) {
    SQLiteDatabase db(path);
    db.exec("CREATE TABLE t(x INTEGER)");
    db.transaction([&] { db.exec("INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)"); });
    EXPECT_THROW(db.transaction([&] {
        db.exec("INSERT INTO t VALUES(3)");
        throw HistoryStoreError::step("stop");
    }),
                 HistoryStoreError);
    EXPECT_EQ(scalarText(db, "SELECT group_concat(x) FROM t"), "1,2");
    // The connection is usable for a new transaction afterwards.
    db.transaction([&] { db.exec("INSERT INTO t VALUES(4)"); });
    EXPECT_EQ(scalarText(db, "SELECT count(*) FROM t"), "3");
}

TEST(HistoryStoreError, usesTheFixedTextWhenSQLiteGivesNoMessage) {
    EXPECT_EQ(HistoryStoreError::step("").message(), "未知错误");
    EXPECT_NE(HistoryStoreError::step("x"), HistoryStoreError::prepare("x"));
}
