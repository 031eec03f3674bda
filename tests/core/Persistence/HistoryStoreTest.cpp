#include "core/Persistence/HistoryStore.hpp"
#include "core/Base/Clock.hpp"
#include "core/Persistence/SQLiteStatement.hpp"
#include "tests/support/HeldWriteLock.hpp"
#include "tests/support/OldHistory.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

class HistoryStoreTest : public testing::Test {
protected:
    test::TempDir dir{"quillora-history"};
    std::string path = (dir / HistoryStore::fileName).string();
    HistoryStore store{path};
    ManualClock clock;

    HistoryRecord record(const std::string& source, bool favorite = false) {
        HistoryRecord r;
        r.id = 999; // must be ignored
        r.sourceText = source;
        r.targetText = "译文:" + source;
        r.sourceLanguage = "auto";
        r.targetLanguage = "zh-Hans";
        r.engineLabel = "本地 · 系统翻译";
        r.isLocal = true;
        r.isFavorite = favorite;
        r.createdAt = clock.now();
        return r;
    }

    // Inserts one record per text, one second apart, oldest first.
    std::vector<std::int64_t> insertAll(const std::vector<std::string>& texts) {
        std::vector<std::int64_t> ids;
        for (const auto& text : texts) {
            ids.push_back(store.insert(record(text)));
            clock.advance(1s);
        }
        return ids;
    }

    static std::vector<std::string> sources(const std::vector<HistoryRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records)
            out.push_back(r.sourceText);
        return out;
    }
};

} // namespace

TEST_F(HistoryStoreTest, storesEveryFieldAndHandsOutFreshIdsThatKeepRising) {
    auto original = record("Hello, 世界 — \"quoted\" 'single'", true);
    original.isLocal = false;
    original.createdAt += 123ms;
    const auto first = store.insert(original);
    EXPECT_NE(first, 999);

    auto stored = store.recent(10);
    ASSERT_EQ(stored.size(), 1u);
    original.id = first;
    EXPECT_EQ(stored[0], original);

    store.clearAll();
    EXPECT_EQ(store.count(), 0);
    EXPECT_GT(store.insert(record("again")), first) << "ids of deleted rows are not reused";
}

TEST_F(HistoryStoreTest, listsNewestFirstWithinTheLimitAndFavouritesApart) {
    const auto ids = insertAll({"one", "two", "three", "four"});
    store.setFavorite(ids[0], true);
    store.setFavorite(ids[2], true);

    EXPECT_EQ(sources(store.recent(3)), (std::vector<std::string>{"four", "three", "two"}));
    EXPECT_EQ(sources(store.recent(-1)).size(), 4u) << "a negative limit means no limit";
    EXPECT_EQ(sources(store.favorites(10)), (std::vector<std::string>{"three", "one"}));
    EXPECT_EQ(store.count(), 4);

    store.setFavorite(ids[2], false);
    EXPECT_EQ(sources(store.favorites(10)), (std::vector<std::string>{"one"}));
}

TEST_F(HistoryStoreTest, searchMatchesTheKeywordAsALikePatternInSourceOrTranslation) {
    insertAll({"apple pie", "Banana split", "50% off", "a_b", "Ärger", "O'Brien", "C:\\temp"});
    struct Case {
        std::string keyword;
        std::vector<std::string> expected; // newest first
    };
    const std::vector<Case> cases = {
        {"", {"C:\\temp", "O'Brien", "Ärger", "a_b", "50% off", "Banana split", "apple pie"}},
        {"BANANA", {"Banana split"}}, // ASCII letters ignore case
        {"ärger", {}},                // other letters do not
        {"%", {"C:\\temp", "O'Brien", "Ärger", "a_b", "50% off", "Banana split", "apple pie"}},
        {"50%", {"50% off"}},
        {"5%o", {"50% off"}},   // "%" stands for any run of characters
        {"a_b", {"a_b"}},       // "_" stands for any one character...
        {"p_e", {"apple pie"}}, // ...so it matches the "l" of "ple"
        {"\\", {"C:\\temp"}},   // there is no escape character
        {"\\%", {"C:\\temp"}},
        {"译文:50", {"50% off"}}, // the translation is searched as well
        {"O'Brien", {"O'Brien"}}, // quotes are data, not SQL
        {"' OR 1=1 --", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sources(store.search(c.keyword, 200)), c.expected) << "keyword " << c.keyword;
    }
    EXPECT_EQ(sources(store.search("e", 2)), (std::vector<std::string>{"C:\\temp", "O'Brien"}))
        << "the limit applies after ordering";
}

TEST_F(HistoryStoreTest, changesOnMissingIdsSucceedAndClearingSparesFavourites) {
    const auto ids = insertAll({"keep", "drop", "star"});
    store.setFavorite(ids[2], true);
    store.setFavorite(123456, true);
    store.remove(123456);
    EXPECT_EQ(store.count(), 3);

    store.remove(ids[1]);
    EXPECT_EQ(sources(store.recent(10)), (std::vector<std::string>{"star", "keep"}));
    store.clearNonFavorites();
    EXPECT_EQ(sources(store.recent(10)), (std::vector<std::string>{"star"}));
}

TEST_F(HistoryStoreTest, retentionKeepsTheNewestNonFavouritesAndEveryFavourite) {
    // 10003 recent non-favourites, one older than the age limit, and five favourites, one of
    // them far older than the limit.
    std::vector<HistoryRecord> batch;
    auto oldFavourite = record("old favourite", true);
    oldFavourite.createdAt = clock.now() - 400 * 24h;
    batch.push_back(oldFavourite);
    auto oldPlain = record("old plain");
    oldPlain.createdAt = clock.now() - 181 * 24h;
    batch.push_back(oldPlain);
    for (int i = 0; i < 10003; ++i) {
        batch.push_back(record("r" + std::to_string(i)));
        if (i % 2500 == 0 && i < 10000) batch.push_back(record("f" + std::to_string(i), true));
        clock.advance(1s);
    }
    store.insert(batch);
    ASSERT_EQ(store.favorites(-1).size(), 5u);

    store.applyRetentionPolicy(180, 10000, clock.now());

    EXPECT_EQ(store.favorites(-1).size(), 5u);
    const auto kept = store.recent(-1);
    EXPECT_EQ(kept.size(), 10005u);
    std::set<std::string> keptSources;
    for (const auto& r : kept)
        keptSources.insert(r.sourceText);
    EXPECT_TRUE(keptSources.count("old favourite"));
    EXPECT_FALSE(keptSources.count("old plain")) << "older than 180 days";
    // The three oldest recent non-favourites are beyond the newest 10000.
    for (const char* gone : {"r0", "r1", "r2"})
        EXPECT_FALSE(keptSources.count(gone)) << gone;
    for (const char* name : {"r3", "r10002", "f0", "f7500"})
        EXPECT_TRUE(keptSources.count(name)) << name;
}

TEST_F(HistoryStoreTest, retentionWithNoAgeOrANegativeCountRemovesNonFavourites) {
    auto older = record("older");
    older.createdAt = clock.now() - 1s;
    store.insert(older);
    store.insert(record("now"));
    store.insert(record("star", true));

    store.applyRetentionPolicy(0, 100, clock.now());
    EXPECT_EQ(sources(store.recent(10)), (std::vector<std::string>{"now", "star"}))
        << "0 days removes what was created before now";

    store.applyRetentionPolicy(3650, -5, clock.now());
    EXPECT_EQ(sources(store.recent(10)), (std::vector<std::string>{"star"}));
}

namespace {

constexpr std::int64_t MiB = 1024 * 1024;

// The bytes the history's files take on disk, its write-ahead log included.
std::int64_t bytesOnDisk(const std::string& path) {
    std::int64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path + suffix, error);
        if (!error) total += static_cast<std::int64_t>(size);
    }
    return total;
}

std::int64_t fileBytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::int64_t pragmaOf(const std::string& path, const std::string& name) {
    SQLiteDatabase raw(path);
    SQLiteStatement statement(raw, "PRAGMA " + name);
    return statement.step() ? statement.columnInt64(0) : -1;
}

} // namespace

// Four callers translating distinct texts of a mebibyte each once wrote 823 MiB in half a
// minute: the text kept is bounded as records come in, the oldest non-favourites going first.
TEST_F(HistoryStoreTest, theTextKeptStaysWithinItsBoundAsRecordsAreAdded) {
    ASSERT_EQ(HistoryStore::maxTextBytes, 64 * MiB);
    // Records of exactly 1 MiB of text: 64 fill the bound.
    const auto big = [&](const std::string& tag, bool favorite = false) {
        HistoryRecord r = record(tag, favorite);
        r.sourceText = tag + std::string(MiB / 2 - tag.size(), 's');
        r.targetText = std::string(MiB / 2, 't');
        clock.advance(1s);
        return r;
    };
    const auto tags = [](const std::vector<HistoryRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records)
            out.push_back(r.sourceText.substr(0, r.sourceText.find('s')));
        return out;
    };

    for (int i = 0; i < 3; ++i)
        store.insert(big("f" + std::to_string(i), true));
    for (int i = 0; i < 100; ++i)
        store.insert(big("r" + std::to_string(i)));
    EXPECT_EQ(store.textBytes(), 64 * MiB);
    EXPECT_EQ(tags(store.favorites(-1)), (std::vector<std::string>{"f2", "f1", "f0"}));
    const auto kept = store.recent(-1);
    ASSERT_EQ(kept.size(), 64u);
    EXPECT_EQ(tags(kept).front(), "r99");
    EXPECT_EQ(tags(kept)[60], "r39") << "the 61 newest non-favourites";
    // What the files take stays near the bound (freed pages are used again), far below the
    // 103 MiB written.
    EXPECT_LT(bytesOnDisk(path), 72 * MiB);

    // Favourites alone beyond the bound (starred before there was one): they all stay, with
    // the newest record beside them and nothing else.
    for (const auto& r : store.recent(-1))
        store.setFavorite(r.id, true);
    store.insert(big("star", true));
    store.insert({big("a"), big("b")});
    const std::int64_t newest = store.insert(big("c"));
    EXPECT_EQ(store.favorites(-1).size(), 65u);
    EXPECT_EQ(store.count(), 66);
    EXPECT_EQ(store.recent(1).front().id, newest);
    EXPECT_EQ(store.textBytes(), 66 * MiB);
}

// A history written before the bound is counted when it is opened and trimmed with the rest of
// the retention policy at start.
TEST_F(HistoryStoreTest, aHistoryBeyondTheBoundFromBeforeIsTrimmedAtStart) {
    const std::string oldPath = (dir / "old.sqlite").string();
    {
        SQLiteDatabase raw(oldPath);
        raw.exec("CREATE TABLE history(id INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "source_text TEXT NOT NULL, target_text TEXT NOT NULL, source_lang TEXT NOT "
                 "NULL, target_lang TEXT NOT NULL, engine TEXT NOT NULL, is_local INTEGER NOT "
                 "NULL, is_favorite INTEGER NOT NULL DEFAULT 0, created_at REAL NOT NULL);"
                 // 80 records of 1 MiB (a hex text of a zero blob is all "0"), one a second.
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80) "
                 "INSERT INTO history(source_text, target_text, source_lang, target_lang, "
                 "engine, is_local, created_at) SELECT 'old' || i || hex(zeroblob(262144)), "
                 "hex(zeroblob(262144)), 'en', 'zh-Hans', 'x', 1, 1000000 + i FROM n;");
    }
    HistoryStore old(oldPath);
    EXPECT_EQ(old.textBytes(), 80 * MiB + 80 * 3 + 9 + 71 * 2);
    old.applyRetentionPolicy(3650 * 100, 10000, clock.now());
    EXPECT_LE(old.textBytes(), HistoryStore::maxTextBytes);
    EXPECT_EQ(old.count(), 63);
    EXPECT_EQ(old.recent(1).front().sourceText.substr(0, 5), "old80");
    // Reopening counts nothing twice.
    EXPECT_EQ(HistoryStore(oldPath).textBytes(), old.textBytes());
}

// A history of 800 MiB from before the bound was trimmed in one transaction: the log grew by
// the whole trim, and the file kept its size with the freed pages inside. The trim goes in
// short transactions, and the file and its log give the space back.
TEST_F(HistoryStoreTest, aLargeTrimGoesInBatchesAndGivesTheSpaceBack) {
    const std::string oldPath = (dir / "old.sqlite").string();
    test::writeOldHistory(oldPath, 96);
    ASSERT_GE(fileBytes(oldPath), 96 * MiB);
    ASSERT_EQ(pragmaOf(oldPath, "auto_vacuum"), 0) << "made as a file from before";

    test::CommitWatch watch;
    HistoryStore old(oldPath);
    watch.clear();
    old.applyRetentionPolicy(3650 * 100, 10000, clock.now());
    EXPECT_LE(old.textBytes(), HistoryStore::maxTextBytes);
    EXPECT_EQ(old.count(), 63);
    // 33 MiB removed, in batches of 8 MiB, then the one rewrite that lets the file shrink.
    EXPECT_GE(watch.commits().size(), 5u);
    EXPECT_LT(fileBytes(oldPath), 66 * MiB);
    EXPECT_LT(fileBytes(oldPath + "-wal"), MiB) << "the log is emptied";
    EXPECT_EQ(pragmaOf(oldPath, "freelist_count"), 0);
    EXPECT_EQ(pragmaOf(oldPath, "auto_vacuum"), 2);

    // Later large trims give their pages back a step at a time, without rewriting the file.
    for (const auto& r : old.recent(3))
        old.setFavorite(r.id, true);
    watch.clear();
    old.applyRetentionPolicy(0, 10000, clock.now());
    EXPECT_EQ(old.count(), 3);
    EXPECT_GE(watch.commits().size(), 8u);
    EXPECT_LT(fileBytes(oldPath), 4 * MiB);
    EXPECT_LT(fileBytes(oldPath + "-wal"), MiB);
    EXPECT_EQ(old.recent(1).front().sourceText.substr(0, 5), "old96");
}

// The first translation after the start adds a record while a history from before is still
// beyond the bound: the add frees what it adds and leaves the rest to the retention's batches,
// so it costs what an add to a history within the bound costs.
TEST_F(HistoryStoreTest, anAddToAHistoryBeyondTheBoundFreesNoMoreThanItAdds) {
    const std::string oldPath = (dir / "old.sqlite").string();
    test::writeOldHistory(oldPath, 80);
    HistoryStore old(oldPath);
    const std::int64_t before = old.textBytes();

    HistoryRecord small = record("hello");
    old.insert(small);
    EXPECT_EQ(old.count(), 80) << "one old record went for the new one";
    EXPECT_GT(old.textBytes(), before - MiB);

    HistoryRecord big = record("big");
    big.sourceText = std::string(2 * MiB - 64, 'b');
    old.insert({big, small});
    EXPECT_EQ(old.count(), 80) << "two went, for as much text";
    EXPECT_GT(old.textBytes(), HistoryStore::maxTextBytes);
    EXPECT_EQ(old.recent(1).front().sourceText, "hello");
}

TEST_F(HistoryStoreTest, aBatchIsStoredWholeOrNotAtAll) {
    {
        SQLiteDatabase raw(path);
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON history WHEN NEW.source_text='boom' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    EXPECT_EQ(store.insert({record("a"), record("b")}).size(), 2u);
    try {
        store.insert({record("c"), record("boom"), record("d")});
        FAIL() << "the batch should fail";
    } catch (const HistoryStoreError& error) {
        EXPECT_EQ(error, HistoryStoreError::step("refused"));
    }
    EXPECT_EQ(store.count(), 2);
    EXPECT_EQ(store.insert(record("e")), 3) << "the store keeps working after a failure";
}

TEST_F(HistoryStoreTest, aFailedReadThrowsInsteadOfReturningNothing) {
    insertAll({"one"});
    {
        SQLiteDatabase raw(path);
        raw.exec("DROP TABLE history");
    }
    EXPECT_THROW(store.recent(10), HistoryStoreError);
    EXPECT_THROW(store.search("o", 10), HistoryStoreError);
    EXPECT_THROW(store.count(), HistoryStoreError);
}

TEST_F(HistoryStoreTest, reopeningKeepsRecordsAndTheSchema) {
    insertAll({"persisted"});
    HistoryStore reopened(path);
    EXPECT_EQ(sources(reopened.recent(10)), (std::vector<std::string>{"persisted"}));
}

namespace {

// Runs `open` and answers how long it took.
template <class F> std::chrono::milliseconds timed(F open) {
    const auto start = std::chrono::steady_clock::now();
    open();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// Far less than a wait for the lock (SQLite's busy time-out), and far more than the work.
constexpr std::chrono::milliseconds atOnce(SQLiteDatabase::busyTimeoutMs / 2);

} // namespace

// Another program holding the history's write lock from before the start held the interface for
// the whole busy time-out, and then the store was absent for the run: the set-up took the lock
// even with nothing to change. A history set up before opens at once and reads; an add made
// without waiting answers at once with nothing added, and adds once the lock is let go.
TEST_F(HistoryStoreTest, aHistorySetUpBeforeOpensAtOnceWhileAnotherProgramHoldsTheWriteLock) {
    insertAll({"before"});
    test::HeldWriteLock other(path);
    ASSERT_TRUE(other.held());
    std::optional<HistoryStore> reopened;
    EXPECT_LT(timed([&] { reopened.emplace(path); }), atOnce);
    EXPECT_EQ(sources(reopened->recent(10)), (std::vector<std::string>{"before"}));
    std::optional<std::int64_t> id;
    EXPECT_LT(timed([&] { id = reopened->insertUnlessLocked(record("while locked")); }), atOnce);
    EXPECT_FALSE(id.has_value());
    other.release();
    EXPECT_EQ(reopened->count(), 1) << "nothing of the locked-out add is left";
    id = reopened->insertUnlessLocked(record("after"));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(sources(reopened->recent(10)), (std::vector<std::string>{"after", "before"}));
}

// A history that still needs setting up (one from before the text's size was kept) while another
// program holds its write lock: the interface's store opens at once, each of its uses while the
// lock is held fails at once, as locked, instead of waiting for it, and the first use once the
// lock is let go sets the file up.
TEST_F(HistoryStoreTest, aHistoryToSetUpWhileAnotherProgramHoldsTheLockFailsAtOnceAsLocked) {
    const std::string oldPath = (dir / "old.sqlite").string();
    test::writeOldHistory(oldPath, 2);
    std::optional<HistoryStore> store;
    {
        test::HeldWriteLock other(oldPath);
        ASSERT_TRUE(other.held());
        EXPECT_LT(timed([&] { store.emplace(oldPath); }), atOnce);
        for (int use = 0; use < 2; ++use) {
            SCOPED_TRACE("use " + std::to_string(use));
            bool done = true;
            EXPECT_LT(timed([&] { done = store->unlessLocked([&] { store->count(); }); }), atOnce);
            EXPECT_FALSE(done) << "read before the set-up was finished";
        }
    }
    EXPECT_EQ(store->count(), 2);
    EXPECT_EQ(store->textBytes(), 2 * 1024 * 1024 + 2 * 4 /* the "oldN" tags */);
    EXPECT_FALSE(store->isReadOnly());
    ASSERT_TRUE(store->insertUnlessLocked(record("after")).has_value());
    EXPECT_EQ(HistoryStore(oldPath).count(), 3);
}

namespace {

std::string integrityCheck(SQLiteDatabase& db) {
    SQLiteStatement statement(db, "PRAGMA integrity_check");
    std::string result;
    while (statement.step())
        result += statement.columnText(0);
    return result;
}

} // namespace

// A writer killed at an arbitrary moment, most often inside a batch transaction whose pages
// have already spilled into the write-ahead log, must leave a sound file holding exactly the
// batches it committed.
TEST_F(HistoryStoreTest, aWriterKilledMidBatchLeavesEveryCommittedRowAndNoPartialBatch) {
    constexpr int batchSize = 400;
    const std::string bulk(6000, 'x'); // 2.4 MB a batch: more than the page cache holds
    std::set<std::int64_t> committed;
    // A file this process has no connection to while forking: SQLite's per-process lock
    // bookkeeping must not be inherited by the writer.
    const std::string crashPath = (dir / "crash.sqlite").string();

    for (int round = 0; round < 2; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            try {
                HistoryStore writer(crashPath);
                for (int batch = 0;; ++batch) {
                    std::vector<HistoryRecord> records(batchSize);
                    for (auto& r : records) {
                        r.sourceText =
                            "batch " + std::to_string(round) + "/" + std::to_string(batch);
                        r.targetText = bulk;
                        r.engineLabel = "batch";
                    }
                    auto ids = writer.insert(records);
                    ids.push_back(writer.insert(record("single")));
                    // Reported only once committed.
                    const auto bytes = ids.size() * sizeof(std::int64_t);
                    if (write(fds[1], ids.data(), bytes) != static_cast<ssize_t>(bytes)) _exit(3);
                }
            } catch (...) {
                _exit(2);
            }
        }
        close(fds[1]);
        std::vector<std::int64_t> reported;
        std::int64_t id;
        while (reported.size() < 2 * (batchSize + 1) && read(fds[0], &id, sizeof id) == sizeof id)
            reported.push_back(id);
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        while (read(fds[0], &id, sizeof id) == sizeof id)
            reported.push_back(id);
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended on its own with status " << status;
        ASSERT_GE(reported.size(), 2u * (batchSize + 1));
        committed.insert(reported.begin(), reported.end());

        SQLiteDatabase check(crashPath);
        EXPECT_EQ(integrityCheck(check), "ok");
        std::set<std::int64_t> present;
        SQLiteStatement ids(check, "SELECT id FROM history");
        while (ids.step())
            present.insert(ids.columnInt64(0));
        for (auto c : committed)
            ASSERT_TRUE(present.count(c)) << "committed row " << c << " lost";
        SQLiteStatement partial(check,
                                "SELECT source_text, count(*) FROM history "
                                "WHERE engine='batch' GROUP BY source_text HAVING count(*) != ?");
        partial.bind(1, batchSize);
        EXPECT_FALSE(partial.step()) << "partial batch " << partial.columnText(0);
    }
    // A store opened on the recovered file works.
    HistoryStore recovered(crashPath);
    EXPECT_GE(recovered.count(), static_cast<std::int64_t>(committed.size()));
    EXPECT_GT(recovered.insert(record("after")), *committed.rbegin());
}
