/*
 * Runs the SQLite connection and statement wrappers against real database files, covering opening,
 * error kinds and messages, value conversion, transactions and the per-connection statement cache.
 * Each test opens its connections on one path in a temporary folder held by the fixture. Thrown
 * errors are turned into values so that kind and message can be compared, and the cache is
 * observed from outside, through raw statement pointers and a walk over the statements SQLite has
 * alive.
 */
#include "core/Persistence/SQLiteDatabase.hpp"
#include "core/Persistence/SQLiteStatement.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace quillora;

namespace {

class SQLiteDatabaseTest : public testing::Test {
protected:
    // Must stay declared before path, whose initializer reads it. Connections are locals of the
    // test bodies, so they close before the folder object is destroyed.
    test::TempDir dir{"quillora-sqlite"};
    std::string path = (dir / "test.sqlite").string();

    // Reads only the first column of the first row. "<no row>" keeps an empty result apart from a
    // NULL or empty text, which both read as "".
    static std::string scalarText(SQLiteDatabase& db, const std::string& sql) {
        SQLiteStatement statement(db, sql);
        return statement.step() ? statement.columnText(0) : "<no row>";
    }

    // How many statements are alive on the connection (idle in its cache or in use).
    static int liveStatements(SQLiteDatabase& db) {
        // Passing null asks SQLite for the connection's first statement, and each later call
        // continues from the one before. No other thread may prepare or finalize during the walk,
        // so the threaded test joins its threads first.
        int n = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s;
             s = sqlite3_next_stmt(db.handle(), s))
            ++n;
        return n;
    }

    // Only HistoryStoreError is caught; another exception type passes through and fails the test
    // by itself.
    template <class F> static HistoryStoreError errorOf(F&& f) {
        try {
            f();
        } catch (const HistoryStoreError& error) {
            return error;
        }
        // A fatal ASSERT needs a function returning void, so this records a failure and goes on to
        // return a filler error.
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
        // The inner scope closes this connection before the second one opens, so the text read
        // later must come from the file.
        SQLiteDatabase db(path);
        EXPECT_EQ(scalarText(db, "PRAGMA journal_mode"), "wal");
        // NORMAL: a commit reaches the log without waiting for the disk, and a killed writer
        // still loses nothing committed (HistoryStoreTest kills one mid-batch).
        EXPECT_EQ(scalarText(db, "PRAGMA synchronous"), "1");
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
    // SQLite reports a missing table while compiling the INSERT, yet exec gives it the step kind,
    // as it does for a syntax error.
    EXPECT_EQ(error, HistoryStoreError::step("no such table: missing"));
    // The script runs outside a transaction, so the first CREATE is committed by itself before the
    // second statement fails.
    EXPECT_EQ(scalarText(db, "SELECT count(*) FROM sqlite_master WHERE name='kept'"), "1");
    EXPECT_EQ(scalarText(db, "SELECT count(*) FROM sqlite_master WHERE name='never'"), "0");
}

TEST_F(SQLiteDatabaseTest, syntaxErrorIsAPrepareErrorWhenCompiledAndAStepErrorWhenRun) {
    SQLiteDatabase db(path);
    const std::string bad = "SELEKT 1";
    // prepare hands back a raw statement that the caller must finalize. That call is reached only
    // if the bad text compiles, in which case errorOf reports the missing error.
    const auto compiled = errorOf([&] { sqlite3_finalize(db.prepare(bad)); });
    const auto ran = errorOf([&] { db.exec(bad); });
    EXPECT_EQ(compiled.kind(), HistoryStoreError::Kind::prepare);
    EXPECT_EQ(ran.kind(), HistoryStoreError::Kind::step);
    EXPECT_EQ(compiled.message(), "near \"SELEKT\": syntax error");
    EXPECT_EQ(ran.message(), compiled.message());
    // SQLite itself compiles blank text without an error and yields a null statement, so the
    // wrapper has to raise this one.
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
    // The explicit length of 3 keeps the NUL and the "b"; built from the literal alone, the string
    // would end after "a".
    const std::string withNul("a\0b", 3);
    // 1,700,000,000,250 ms is stored as 1,700,000,000.25 seconds. A quarter has an exact binary
    // form, so the date can be compared for equality after the round trip.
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
    // A false return means the rows are finished, so a failure reported that way would make two
    // rows look like the complete result.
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
    // Row 3 was inserted before the throw, so its absence shows the rollback and not merely a
    // skipped insert.
    EXPECT_EQ(scalarText(db, "SELECT group_concat(x) FROM t"), "1,2");
    // The connection is usable for a new transaction afterwards.
    db.transaction([&] { db.exec("INSERT INTO t VALUES(4)"); });
    EXPECT_EQ(scalarText(db, "SELECT count(*) FROM t"), "3");
}

TEST_F(SQLiteDatabaseTest, aCachedStatementComesBackResetAndUnbound) {
    SQLiteDatabase db(path);
    db.exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES(1),(2),(3)");
    // Selecting ?1 as a column lets the test read back whatever is bound at that moment.
    const std::string sql = "SELECT x, ?1 FROM t ORDER BY x";
    sqlite3_stmt* first = nullptr;
    {
        auto statement = SQLiteStatement::cached(db, sql);
        // The raw pointer is used after its wrapper is gone, which works only because the cache
        // keeps the statement alive.
        first = statement.get();
        statement.bind(1, "bound");
        ASSERT_TRUE(statement.step()); // left in the middle of its rows
        EXPECT_EQ(statement.columnText(1), "bound");
    }
    // SQLite calls a statement busy once it has been stepped but neither finished nor reset, so
    // zero here proves the reset happened on return to the cache, not at the next use.
    EXPECT_EQ(sqlite3_stmt_busy(first), 0) << "an idle statement must hold no read lock";
    auto again = SQLiteStatement::cached(db, sql);
    EXPECT_EQ(again.get(), first) << "compiled once for the life of the connection";
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.columnInt(0), 1) << "starts again from the first row";
    EXPECT_TRUE(again.columnIsNull(1)) << "the last caller's binding is gone";
}

TEST_F(SQLiteDatabaseTest, aReentrantCallerGetsAStatementOfItsOwn) {
    SQLiteDatabase db(path);
    db.exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES(1),(2),(3)");
    const std::string sql = "SELECT x FROM t ORDER BY x";
    const auto readAll = [&] {
        auto statement = SQLiteStatement::cached(db, sql);
        std::vector<int> rows;
        while (statement.step())
            rows.push_back(statement.columnInt(0));
        return rows;
    };
    {
        // While outer holds the statement for this text, readAll has to get a second one.
        auto outer = SQLiteStatement::cached(db, sql);
        ASSERT_TRUE(outer.step());
        EXPECT_EQ(outer.columnInt(0), 1);
        // The same query run from inside the outer loop neither disturbs it nor is disturbed.
        EXPECT_EQ(readAll(), (std::vector<int>{1, 2, 3}));
        // With a shared statement, readAll would have run it to its end and outer would not
        // continue at row 2.
        ASSERT_TRUE(outer.step());
        EXPECT_EQ(outer.columnInt(0), 2);
        EXPECT_EQ(readAll(), (std::vector<int>{1, 2, 3}));
        ASSERT_TRUE(outer.step());
        EXPECT_EQ(outer.columnInt(0), 3);
        EXPECT_FALSE(outer.step());
    }
    EXPECT_EQ(liveStatements(db), 1) << "the surplus copy is finalized, one is kept";
    EXPECT_EQ(readAll(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(liveStatements(db), 1);
}

TEST_F(SQLiteDatabaseTest, aFailingCachedStatementReportsEveryTimeAndStaysUsable) {
    SQLiteDatabase db(path);
    db.exec("CREATE TABLE t(x INTEGER UNIQUE)");
    EXPECT_EQ(errorOf([&] { SQLiteStatement::cached(db, "SELEKT 1"); }).kind(),
              HistoryStoreError::Kind::prepare);
    // Asking again with the same text shows that the first failure left no entry behind to be
    // handed out.
    EXPECT_EQ(errorOf([&] { SQLiteStatement::cached(db, "SELEKT 1"); }).kind(),
              HistoryStoreError::Kind::prepare)
        << "a statement that does not compile is never cached";

    // The wrapper is local to the lambda, so the statement goes back at the end of each call, also
    // when run throws.
    const auto insert = [&](int x) {
        auto statement = SQLiteStatement::cached(db, "INSERT INTO t VALUES(?)");
        statement.bind(1, x);
        statement.run();
    };
    insert(1);
    EXPECT_EQ(errorOf([&] { insert(1); }),
              HistoryStoreError::step("UNIQUE constraint failed: t.x"));
    insert(2); // the statement that failed runs again normally
    EXPECT_EQ(scalarText(db, "SELECT group_concat(x) FROM t"), "1,2");
}

TEST_F(SQLiteDatabaseTest, cachedStatementsOfOneConnectionServeSeveralThreads) {
    SQLiteDatabase db(path);
    db.exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT);"
            "INSERT INTO t VALUES(1,'一'),(2,'二'),(3,'三'),(4,'四')");
    const char* const expected[] = {"一", "二", "三", "四"};
    // Threads only count mismatches; the single check follows the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it. The other captures are references,
        // valid since all threads are joined before the test returns.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                // Keys cycle through 1 to 4, offset by thread: t=3 and round=2 give 5 % 4 + 1 = 2,
                // so "二" is expected. Different threads ask for different keys in the same round,
                // which makes a binding shared between them show up as a wrong text.
                const int k = (t + round) % 4 + 1;
                auto statement = SQLiteStatement::cached(db, "SELECT v FROM t WHERE k=?");
                statement.bind(1, k);
                if (!statement.step() || statement.columnText(0) != expected[k - 1]) ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(liveStatements(db), 4) << "at most one copy per concurrent holder was made";
}

TEST(HistoryStoreError, usesTheFixedTextWhenSQLiteGivesNoMessage) {
    EXPECT_EQ(HistoryStoreError::step("").message(), "未知错误");
    // The messages are equal here, so the kind alone must make the errors differ.
    EXPECT_NE(HistoryStoreError::step("x"), HistoryStoreError::prepare("x"));
}
