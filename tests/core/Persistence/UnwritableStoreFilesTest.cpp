// The three stores on files that cannot be written: a full disk, a read-only mount or folder,
// a connection that may not write. Each file is made as the program makes it (opened by its
// store, so in write-ahead-log mode), and the store must open it read-only and list what it
// holds, where it could not open at all: SQLite reads such a file through a log and an index
// beside it that it can neither make (read-only) nor size (full).
#include "core/Base/Clock.hpp"
#include "core/Persistence/GlossaryStore.hpp"
#include "core/Persistence/HistoryRetention.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "core/Persistence/SQLiteStatement.hpp"
#include "core/Persistence/VocabularyStore.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/OldHistory.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/UnwritableFiles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// One time for every entry the tests add, a second apart, so that "newest first" is one order.
ManualClock& entryClock() {
    static ManualClock clock;
    return clock;
}
Clock::WallTime nextEntryTime() {
    entryClock().advance(1s);
    return entryClock().now();
}

// One of the three stores, opened at a path, seen the same way.
class OpenedStore {
public:
    virtual ~OpenedStore() = default;
    // What the store lists, newest first (the history's sources, the book's words, the
    // glossary's sources), each at most 12 bytes long.
    virtual std::vector<std::string> listed() = 0;
    // Adds an entry as the program does.
    virtual void add(const std::string& text) = 0;
    virtual bool readOnly() const = 0;

protected:
    static std::string shortened(const std::string& text) { return text.substr(0, 12); }
};

class OpenedHistory : public OpenedStore {
public:
    explicit OpenedHistory(const std::string& path) : store_(path) {}
    std::vector<std::string> listed() override {
        std::vector<std::string> out;
        for (const auto& r : store_.recent(-1))
            out.push_back(shortened(r.sourceText));
        return out;
    }
    bool readOnly() const override { return store_.isReadOnly(); }
    void add(const std::string& text) override {
        HistoryRecord record;
        record.sourceText = text;
        record.targetText = "译" + text;
        record.createdAt = nextEntryTime();
        store_.insert(record);
    }

private:
    HistoryStore store_;
};

class OpenedVocabulary : public OpenedStore {
public:
    explicit OpenedVocabulary(const std::string& path) : store_(path, clock_) {}
    std::vector<std::string> listed() override {
        std::vector<std::string> out;
        for (const auto& e : store_.entries(false, -1))
            out.push_back(shortened(e.word));
        return out;
    }
    bool readOnly() const override { return store_.isReadOnly(); }
    void add(const std::string& text) override {
        clock_.time = nextEntryTime();
        store_.recordLookup(text, "释义", "zh-Hans");
    }

private:
    struct EntryTime : ManualClock {
        WallTime now() const override { return time; }
        WallTime time;
    };
    EntryTime clock_;
    VocabularyStore store_;
};

class OpenedGlossary : public OpenedStore {
public:
    explicit OpenedGlossary(const std::string& path) : store_(path) {}
    std::vector<std::string> listed() override {
        std::vector<std::string> out;
        for (const auto& t : store_.all())
            out.push_back(shortened(t.source));
        return out;
    }
    void add(const std::string& text) override { store_.add({0, text, "译" + text, "", 0}); }
    bool readOnly() const override { return store_.isReadOnly(); }

private:
    GlossaryStore store_;
};

struct StoreKind {
    const char* fileName;
    std::function<std::unique_ptr<OpenedStore>(const std::string& path)> open;
    // Writes the file as a build before the store's latest schema step left it (a step that
    // writes at the next open) and returns what the store lists of it.
    std::function<std::vector<std::string>(const std::string& path)> makeOld;
};

const std::vector<StoreKind>& storeKinds() {
    static const std::vector<StoreKind> kinds = {
        {HistoryStore::fileName,
         [](const std::string& path) { return std::make_unique<OpenedHistory>(path); },
         [](const std::string& path) {
             // Before the text bound: the table alone, two records of 1 MiB.
             test::writeOldHistory(path, 2);
             return std::vector<std::string>{"old200000000", "old100000000"};
         }},
        {VocabularyStore::fileName,
         [](const std::string& path) { return std::make_unique<OpenedVocabulary>(path); },
         [](const std::string& path) {
             // Before review scheduling: no box, no due time, no index of it.
             SQLiteDatabase raw(path);
             raw.exec("CREATE TABLE vocabulary(id INTEGER PRIMARY KEY AUTOINCREMENT, word TEXT "
                      "NOT NULL UNIQUE, preview TEXT NOT NULL DEFAULT '', target_lang TEXT NOT "
                      "NULL DEFAULT '', lookup_count INTEGER NOT NULL DEFAULT 1, first_seen REAL "
                      "NOT NULL, last_seen REAL NOT NULL);"
                      "CREATE INDEX idx_vocab_last_seen ON vocabulary(last_seen DESC);"
                      "INSERT INTO vocabulary(word, first_seen, last_seen) VALUES('legacy', 1, 2),"
                      "('older', 1, 1)");
             return std::vector<std::string>{"legacy", "older"};
         }},
        {GlossaryStore::fileName,
         [](const std::string& path) { return std::make_unique<OpenedGlossary>(path); },
         [](const std::string& path) {
             // Before the index of the listing order.
             SQLiteDatabase raw(path);
             raw.exec("CREATE TABLE glossary(id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT "
                      "NOT NULL, target TEXT NOT NULL, domain TEXT NOT NULL DEFAULT '', priority "
                      "INTEGER NOT NULL DEFAULT 0);"
                      "INSERT INTO glossary(source, target) VALUES('kernel', '内核'), ('shell', "
                      "'外壳')");
             return std::vector<std::string>{"shell", "kernel"};
         }},
    };
    return kinds;
}

const std::vector<std::string> entries = {"alpha", "beta", "gamma"};
// What a store lists after `entries` were added: newest first.
const std::vector<std::string> listedEntries = {"gamma", "beta", "alpha"};

// The file as the program leaves it: made by its store, `entries` added, closed.
void make(const StoreKind& kind, const std::string& path) {
    auto store = kind.open(path);
    for (const auto& e : entries)
        store->add(e);
}

// The file as a crash leaves it: the last entries still in the log beside it. Made in a child
// that ends without closing its store.
void makeAndCrash(const StoreKind& kind, const std::string& path) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            auto store = kind.open(path);
            for (const auto& e : entries)
                store->add(e);
            (void)store.release(); // never closed
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child's entries took their times; later ones here come after them.
    for (std::size_t i = 0; i < entries.size(); ++i)
        nextEntryTime();
    std::error_code error;
    ASSERT_GT(std::filesystem::file_size(path + "-wal", error), 0u) << "the log holds the entries";
}

// The log and index files beside the file, with their sizes.
std::string besideFiles(const std::string& path) {
    std::string out;
    for (const char* suffix : {"-wal", "-shm"}) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path + suffix, error);
        if (!error) out += std::string(suffix) + "(" + std::to_string(size) + ") ";
    }
    return out;
}

// Whether this thread may make a file in `folder` (with its own capabilities, as SQLite would).
bool writable(const std::filesystem::path& folder) {
    return faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

struct Expected {
    std::vector<std::string> listed;
    // In the one log line that says the store is read-only; null for any reason.
    const char* reason = nullptr;
    // The log and index files beside the file while the store is open, as besideFiles gives
    // them; null for whatever they are.
    const char* beside = "";
};

// Opens the store at `path` and expects it read-only: listing `expected`, refusing an add
// (which changes nothing) and saying so once, naming its file and the reason.
void expectReadOnly(const StoreKind& kind, const std::string& path, const Expected& expected) {
    test::ScopedLogCapture log;
    std::unique_ptr<OpenedStore> store;
    try {
        store = kind.open(path);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the store did not open: " << error.what();
        return;
    }
    EXPECT_EQ(store->listed(), expected.listed);
    EXPECT_THROW(store->add("delta"), HistoryStoreError);
    EXPECT_EQ(store->listed(), expected.listed);
    if (expected.beside) {
        EXPECT_EQ(besideFiles(path), expected.beside);
    }

    int told = 0;
    for (const auto& record : log.sink().records()) {
        if (record.message.find("只读") == std::string::npos) continue;
        ++told;
        EXPECT_NE(record.message.find(std::string("本地存储只读：") + kind.fileName),
                  std::string::npos)
            << record.message;
        if (expected.reason) {
            EXPECT_NE(record.message.find(expected.reason), std::string::npos) << record.message;
        }
    }
    EXPECT_EQ(told, 1) << log.sink().allText();
}

// Once the file can be written again, the store writes: nothing was lost, and nothing it read
// read-only stays stale.
void expectWritable(const StoreKind& kind, const std::string& path,
                    const std::vector<std::string>& listedBefore) {
    try {
        auto store = kind.open(path);
        store->add("delta");
        auto expected = listedBefore;
        expected.insert(expected.begin(), "delta");
        EXPECT_EQ(store->listed(), expected);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the store did not write again: " << error.what();
    }
}

} // namespace

// A full disk let SQLite make the log and its index beside the file but not size the index:
// every store of the program failed to open ("disk I/O error") and was gone for the run, and
// two empty files were left behind. Each opens read-only and lists as before, leaves nothing
// beside the file, and writes again once there is room; so does a file an older build left,
// which its schema step would write to.
TEST(UnwritableStoreFilesTest, aStoreOnAFullFileSystemOpensReadOnlyAndListsAsBefore) {
    for (const bool oldFile : {false, true}) {
        for (const StoreKind& kind : storeKinds()) {
            // A book from before review scheduling lacks the columns every read names: it must
            // be upgraded before it can be read, and stays absent until there is room.
            if (oldFile && kind.fileName == std::string(VocabularyStore::fileName)) continue;
            SCOPED_TRACE(std::string(kind.fileName) + (oldFile ? " from an older build" : ""));
            test::SmallFileSystem disk;
            if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
            const std::string path = (disk / kind.fileName).string();
            std::vector<std::string> listed = listedEntries;
            if (oldFile) {
                listed = kind.makeOld(path);
            } else {
                make(kind, path);
            }
            ASSERT_EQ(besideFiles(path), "");
            ASSERT_TRUE(disk.fill());

            expectReadOnly(kind, path, {listed, "disk I/O error", ""});
            EXPECT_EQ(besideFiles(path), "");
            disk.unfill();
            expectWritable(kind, path, listed);
        }
    }
}

// On a read-only mount SQLite cannot make the log beside a file in its mode, and every store
// failed to open ("unable to open database file"). Each opens read-only and lists as before;
// after a crash, what the log beside it holds is listed too.
TEST(UnwritableStoreFilesTest, aStoreOnAReadOnlyFileSystemOpensReadOnlyAndListsAsBefore) {
    for (const bool crashed : {false, true}) {
        for (const StoreKind& kind : storeKinds()) {
            SCOPED_TRACE(std::string(kind.fileName) + (crashed ? " after a crash" : ""));
            test::SmallFileSystem disk;
            if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
            const std::string path = (disk / kind.fileName).string();
            if (crashed) {
                makeAndCrash(kind, path);
            } else {
                make(kind, path);
            }
            const std::string beside = besideFiles(path);
            ASSERT_TRUE(disk.remount(true));

            expectReadOnly(kind, path,
                           {listedEntries, crashed ? nullptr : "unable to open database file",
                            beside.c_str()});
            ASSERT_TRUE(disk.remount(false));
            expectWritable(kind, path, listedEntries);
        }
    }
}

// The same faults without a mount (where one is not permitted, these still show them): a
// folder and files that their modes keep from being written, an index that cannot grow, a
// file that may not grow and whose schema step must write.
TEST(UnwritableStoreFilesTest, aStoreWhoseFileCannotBeWrittenOpensReadOnlyAndListsAsBefore) {
    struct Refusal {
        const char* what;
        bool crashed = false; // the file made by a crash
        bool oldFile = false; // the file made before the store's latest schema step
        const char* reason = nullptr;
        // Keeps the file at `path` from being written while it lives.
        std::function<std::shared_ptr<void>(const std::string& path)> refuse;
    };
    const auto modesOnly = [](const std::string& path) -> std::shared_ptr<void> {
        const auto folder = std::filesystem::path(path).parent_path();
        for (const char* suffix : {"", "-wal", "-shm"})
            chmod((path + suffix).c_str(), 0444);
        chmod(folder.c_str(), 0555);
        auto modes = std::make_shared<test::ModesBind>();
        EXPECT_FALSE(writable(folder)) << "the folder stayed writable";
        return modes;
    };
    const std::vector<Refusal> refusals = {
        {"read-only folder", false, false, nullptr, modesOnly},
        {"read-only folder after a crash", true, false, nullptr, modesOnly},
        {"index that cannot grow", false, false, "disk I/O error",
         [](const std::string&) { return std::make_shared<test::FileSizeLimit>(16 * 1024); }},
        {"full file", false, true, "database or disk is full",
         [](const std::string&) {
             return std::make_shared<test::OnEveryConnection>("PRAGMA max_page_count=1");
         }},
    };
    for (const Refusal& refusal : refusals) {
        for (const StoreKind& kind : storeKinds()) {
            // A glossary that cannot take its index stays writable (GlossaryStoreTest): only
            // the index's step writes, and it is passed over.
            if (refusal.oldFile && kind.fileName == std::string(GlossaryStore::fileName)) continue;
            SCOPED_TRACE(std::string(refusal.what) + ": " + kind.fileName);
            test::TempDir dir;
            // A folder whose name SQLite would misread in a file name URI, were it not escaped.
            const auto folder = dir / "资料 50%?#&";
            std::filesystem::create_directory(folder);
            const std::string path = (folder / kind.fileName).string();
            std::vector<std::string> listed = listedEntries;
            if (refusal.oldFile) {
                listed = kind.makeOld(path);
            } else if (refusal.crashed) {
                makeAndCrash(kind, path);
            } else {
                make(kind, path);
            }
            const std::string beside = besideFiles(path);
            {
                const auto refusing = refusal.refuse(path);
                // A read-only folder keeps the files beside the file as they were; where
                // SQLite could make them, it does, and whatever it made is gone once the store
                // is.
                const bool folderReadOnly = !writable(folder);
                expectReadOnly(kind, path,
                               {listed, refusal.reason, folderReadOnly ? beside.c_str() : nullptr});
            }
            chmod(folder.c_str(), 0700);
            if (!refusal.crashed) {
                EXPECT_EQ(besideFiles(path), "");
            }
            expectWritable(kind, path, listed);
        }
    }
}

// The start-up trim runs over its own connection: on a history that cannot be written it must
// end (not spin on a write that keeps failing, not crash), and remove nothing.
TEST(UnwritableStoreFilesTest, theStartUpTrimOfAHistoryThatCannotBeWrittenEndsAndRemovesNothing) {
    test::TempDir dir;
    const std::string path = (dir / HistoryStore::fileName).string();
    make(storeKinds()[0], path);
    {
        // Every thread's writes are refused: the trim's own too.
        test::FileSizeLimit full(16 * 1024);
        HistoryRetention trim(path, 0, 0, std::chrono::system_clock::now() + 1000h);
        EXPECT_TRUE(trim.waitUntilDone(60s));
    }
    EXPECT_EQ(OpenedHistory(path).listed(), listedEntries);
}

// A store that opened read-only on a full disk or a read-only mount stayed read-only for the
// whole run: once the disk had room again (the mount writable again), every change was still
// refused ("attempt to write a readonly database"). While the file cannot be written a change is
// refused in words that say the store is read-only; the first change once it can be written is
// stored, and so is every one after it.
TEST(UnwritableStoreFilesTest, aReadOnlyStoreStoresItsNextChangeOnceTheFileCanBeWritten) {
    struct Cause {
        const char* what;
        std::function<bool(const test::SmallFileSystem& disk)> refuse;
        std::function<bool(const test::SmallFileSystem& disk)> lift;
    };
    const std::vector<Cause> causes = {
        {"full disk", [](const auto& disk) { return disk.fill(); },
         [](const auto& disk) {
             disk.unfill();
             return true;
         }},
        {"read-only mount", [](const auto& disk) { return disk.remount(true); },
         [](const auto& disk) { return disk.remount(false); }},
    };
    for (const Cause& cause : causes) {
        for (const StoreKind& kind : storeKinds()) {
            SCOPED_TRACE(std::string(cause.what) + ": " + kind.fileName);
            test::SmallFileSystem disk;
            if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
            const std::string path = (disk / kind.fileName).string();
            make(kind, path);
            ASSERT_TRUE(cause.refuse(disk));
            test::ScopedLogCapture log;
            auto store = kind.open(path);
            ASSERT_TRUE(store->readOnly());
            try {
                store->add("delta");
                ADD_FAILURE() << "a change was taken by a store that cannot write";
            } catch (const HistoryStoreError& error) {
                EXPECT_EQ(error.message(), SQLiteDatabase::readOnlyMessage);
            }
            EXPECT_EQ(store->listed(), listedEntries);
            EXPECT_TRUE(store->readOnly()) << "a refused change leaves the store read-only";

            ASSERT_TRUE(cause.lift(disk));
            EXPECT_NO_THROW(store->add("delta"));
            EXPECT_NO_THROW(store->add("omega"));
            EXPECT_FALSE(store->readOnly());
            const std::vector<std::string> expected = {"omega", "delta", "gamma", "beta", "alpha"};
            EXPECT_EQ(store->listed(), expected);
            store.reset();
            EXPECT_EQ(kind.open(path)->listed(), expected) << "stored, not only seen";
            EXPECT_NE(log.sink().allText().find(std::string("本地存储恢复可写：") + kind.fileName),
                      std::string::npos)
                << log.sink().allText();
        }
    }
}

// A review grade is a change too: asked first of a vocabulary read-only since start, once the
// disk has room, it is stored (it read the word's box first, and was refused).
TEST(UnwritableStoreFilesTest, aReviewGradeIsStoredOnceTheDiskHasRoom) {
    test::SmallFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const std::string path = (disk / VocabularyStore::fileName).string();
    make(storeKinds()[1], path);
    ASSERT_TRUE(disk.fill());
    VocabularyStore book(path);
    ASSERT_TRUE(book.isReadOnly());
    const auto word = book.entries(false, 1).front();
    disk.unfill();
    const auto now = std::chrono::system_clock::now();
    const auto result = book.applyReview(word.id, SRSGrade::good, now);
    EXPECT_FALSE(book.isReadOnly());
    EXPECT_EQ(VocabularyStore(path).entries(false, 1).front().srsBox, result.box);
    EXPECT_NE(result.box, word.srsBox);
}

// The glossary pane's own connection to the glossary and the prompts' one both opened it
// read-only on a full disk; once the disk had room, the pane's adds were stored while the
// prompts' connection kept reading its unchanging view of the file (3 terms of 1 490). Every
// connection of the program to the file follows the one that writes again.
TEST(UnwritableStoreFilesTest, everyConnectionToAFileFollowsTheOneThatWritesAgain) {
    test::SmallFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    const std::string path = (disk / GlossaryStore::fileName).string();
    make(storeKinds()[2], path);
    ASSERT_TRUE(disk.fill());
    GlossaryStore prompts(path);
    GlossaryStore pane(path);
    ASSERT_TRUE(prompts.isReadOnly());
    ASSERT_TRUE(pane.isReadOnly());
    ASSERT_EQ(prompts.count(), 3);

    disk.unfill();
    std::vector<GlossaryTerm> imported;
    for (int i = 0; i < 1490; ++i)
        imported.push_back({0, "term" + std::to_string(i), "术语", "", 0});
    ASSERT_EQ(pane.importTerms(imported), 1490);
    EXPECT_FALSE(prompts.isReadOnly()) << "another connection writes the file";
    EXPECT_EQ(prompts.count(), 1493);
    EXPECT_EQ(prompts.pairs().size(), 1493u);
    // The prompts' connection writes as well, and the pane's sees it.
    prompts.add({0, "kernel", "内核", "", 5});
    EXPECT_EQ(pane.all().front().source, "kernel");
}

// A read-only store whose unchanging view of its file is being read on one thread while another
// connection of the program opens the file read-write: the reader finishes what it reads from
// the view, and reads what the writer stores from then on, never a mix. A thousand rounds.
TEST(UnwritableStoreFilesTest, anUnchangingViewIsNotReadOnceAnotherConnectionCanWrite) {
    // In memory where a mount is permitted: the rounds write a thousand files.
    test::SmallFileSystem memory("64m");
    test::TempDir dir;
    const std::filesystem::path folder = memory.mounted() ? memory.path() : dir.path();
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path =
            (folder / ("history" + std::to_string(round) + ".sqlite")).string();
        make(storeKinds()[0], path);
        // A part of the schema missing: the set-up has something to write, and is refused.
        SQLiteDatabase(path).exec("DROP TRIGGER history_text_changed");
        std::optional<OpenedHistory> view;
        {
            // Refuses the set-up's write: the store reads the file as unchanging.
            test::OnEveryConnection refusing("PRAGMA query_only=1");
            view.emplace(path);
        }
        ASSERT_TRUE(view->readOnly());
        std::atomic<bool> stop = false;
        auto reads = std::async(std::launch::async, [&] {
            std::vector<std::size_t> sizes;
            while (!stop) {
                const auto listed = view->listed();
                sizes.push_back(listed.size());
                // Newest first, whatever the writer has stored so far.
                if (listed.size() < 3 || listed.back() != "alpha") return sizes;
            }
            return sizes;
        });
        {
            // The reader ends whatever happens here: a writer that throws fails the round.
            struct StopReads {
                std::atomic<bool>& stop;
                ~StopReads() { stop = true; }
            } stopReads{stop};
            OpenedHistory writer(path);
            for (const char* text : {"one", "two"})
                writer.add(text);
        }
        const auto sizes = reads.get();
        for (const std::size_t size : sizes)
            ASSERT_TRUE(size == 3 || size == 4 || size == 5) << size;
        ASSERT_EQ(view->listed().size(), 5u) << "the view follows the writer";
        view.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path + suffix);
    }
}

// The wait of a connection that opens the file read-write ends with the read of an unchanging
// view in flight on another thread, and not before.
TEST(UnwritableStoreFilesTest, aWriterOpensOnceTheUnchangingViewsReadInFlightEnds) {
    test::TempDir dir;
    const std::string path = (dir / "file.sqlite").string();
    {
        SQLiteDatabase made(path);
        made.exec("CREATE TABLE t(x); INSERT INTO t VALUES(1), (2)");
    }
    const auto setUp = [](SQLiteDatabase& database) {
        database.setUpForStore([&] { database.transaction([] {}); }, "SELECT x FROM t LIMIT 1");
    };
    std::optional<SQLiteDatabase> view;
    {
        test::OnEveryConnection refusing("PRAGMA query_only=1");
        view.emplace(path);
        setUp(*view);
    }
    ASSERT_TRUE(view->isReadOnly());
    std::optional<SQLiteStatement> reading;
    reading.emplace(SQLiteStatement::cached(*view, "SELECT x FROM t"));
    ASSERT_TRUE(reading->step());
    std::atomic<bool> wrote = false;
    auto writer = std::async(std::launch::async, [&] {
        SQLiteDatabase opened(path);
        opened.exec("INSERT INTO t VALUES(3)");
        wrote = true;
    });
    // Only a writer that did not wait could have written by now.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(wrote) << "written while the view was read";
    ASSERT_TRUE(reading->step());
    EXPECT_FALSE(reading->step());
    reading.reset();
    EXPECT_EQ(writer.wait_for(60s), std::future_status::ready);
    writer.get();
    SQLiteStatement count(*view, "SELECT COUNT(*) FROM t");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.columnInt(0), 3);
}

// SQLite begins a transaction on an unchanging view of a file. Once another connection of the
// program can write the file, a statement of that transaction is not run on the view: it fails
// as a write there would, and the connection reads the file as written after it.
TEST(UnwritableStoreFilesTest, aTransactionOnAnUnchangingViewEndsOnceAnotherConnectionCanWrite) {
    test::TempDir dir;
    const std::string path = (dir / "file.sqlite").string();
    {
        SQLiteDatabase made(path);
        made.exec("CREATE TABLE t(x); INSERT INTO t VALUES(1), (2)");
    }
    std::optional<SQLiteDatabase> readOnly;
    {
        test::OnEveryConnection refusing("PRAGMA query_only=1");
        readOnly.emplace(path);
        readOnly->setUpForStore([&] { readOnly->transaction([] {}); }, "SELECT x FROM t LIMIT 1");
    }
    ASSERT_TRUE(readOnly->isReadOnly());
    readOnly->exec("BEGIN");
    {
        SQLiteDatabase writer(path);
        writer.exec("INSERT INTO t VALUES(3)");
        try {
            SQLiteStatement count(*readOnly, "SELECT COUNT(*) FROM t");
            ADD_FAILURE() << "read the unchanging view while another connection could write";
        } catch (const HistoryStoreError& error) {
            EXPECT_EQ(error.message(), SQLiteDatabase::readOnlyMessage);
        }
    }
    // As a store ends a transaction whose end failed.
    sqlite3_exec(readOnly->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    SQLiteStatement count(*readOnly, "SELECT COUNT(*) FROM t");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.columnInt(0), 3);
}

// Another program holding the history's write lock through the store's set-up left the store
// absent for the whole run ("本地存储初始化失败：历史记录 database is locked"). The store is kept,
// and finishes its set-up when next used, once the lock is gone.
TEST(UnwritableStoreFilesTest, aStoreWhoseSetUpMetAnotherProgramsLockFinishesItWhenNextUsed) {
    test::TempDir dir;
    const std::string path = (dir / HistoryStore::fileName).string();
    // Made before the text bound: the set-up must write.
    const auto listed = storeKinds()[0].makeOld(path);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    test::ScopedLogCapture log;
    std::unique_ptr<OpenedStore> store;
    EXPECT_NO_THROW(store = storeKinds()[0].open(path));
    EXPECT_NE(log.sink().allText().find("本地存储暂被其他程序占用：history.sqlite"),
              std::string::npos)
        << log.sink().allText();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    if (!store) return;
    EXPECT_FALSE(store->readOnly());
    EXPECT_EQ(store->listed(), listed);
    store->add("delta");
    auto expected = listed;
    expected.insert(expected.begin(), "delta");
    EXPECT_EQ(store->listed(), expected);
    HistoryStore again(path);
    EXPECT_GT(again.textBytes(), 2 * 1024 * 1024) << "the set-up counted the old records' text";
}
