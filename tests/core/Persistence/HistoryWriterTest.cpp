// Threads: the stress test's locker thread and the test thread share only the lock holder's
// connection, which the locker alone uses, and an atomic flag; the writer's own thread is the
// writer's (see its file). Nothing here waits on the other thread but the join at the end.
#include "core/Persistence/HistoryWriter.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "tests/support/HeldWriteLock.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// Far less than a wait for the lock (SQLite's busy time-out), and far more than the work.
constexpr std::chrono::milliseconds atOnce(SQLiteDatabase::busyTimeoutMs / 2);

class HistoryWriterTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(BackgroundThreads::waitForAll(60s)); }

    static HistoryRecord record(const std::string& source) {
        HistoryRecord r;
        r.sourceText = source;
        r.targetText = "译文:" + source;
        r.sourceLanguage = "en";
        r.targetLanguage = "zh-Hans";
        r.engineLabel = "本地 · 系统翻译";
        r.isLocal = true;
        r.createdAt = std::chrono::system_clock::now();
        return r;
    }

    // The sources in the order they were added (by id).
    std::vector<std::string> added() {
        std::vector<HistoryRecord> all = store.recent(-1);
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        std::vector<std::string> sources;
        for (const auto& r : all)
            sources.push_back(r.sourceText);
        return sources;
    }

    // Adds and answers how long the add held its caller.
    std::chrono::milliseconds timedAdd(HistoryWriter& writer, const std::string& source) {
        const auto start = std::chrono::steady_clock::now();
        writer.add(record(source));
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }

    static int lostLines(const test::MemoryLogSink& sink, const std::string& why) {
        int lines = 0;
        for (const auto& r : sink.records())
            if (r.message == "历史记录写入失败：" + why) ++lines;
        return lines;
    }

    test::TempDir dir{"quillora-history-writer"};
    std::string path = (dir / HistoryStore::fileName).string();
    HistoryStore store{path};
};

} // namespace

// Another program's write lock on the history held the interface thread for the busy time-out
// at every translation, and the row was lost. The adds return at once; what was made while the
// lock was held goes in, in order, once it is let go within the wait, and the next add goes in
// at once again, on the caller's thread (no thread started for it).
TEST_F(HistoryWriterTest, recordsMadeWhileAnotherProgramHoldsTheLockGoInOnceItIsLetGo) {
    test::ScopedLogCapture log;
    HistoryWriter writer(store, path);
    writer.add(record("free"));
    EXPECT_EQ(added(), (std::vector<std::string>{"free"}));

    test::HeldWriteLock other(path);
    ASSERT_TRUE(other.held());
    for (const char* source : {"one", "two", "three"})
        EXPECT_LT(timedAdd(writer, source), atOnce) << source;
    EXPECT_EQ(added(), (std::vector<std::string>{"free"})) << "nothing overtakes the lock";
    other.release();
    ASSERT_TRUE(writer.waitUntilSettled(60s));
    EXPECT_EQ(added(), (std::vector<std::string>{"free", "one", "two", "three"}));

    ASSERT_TRUE(BackgroundThreads::waitForAll(60s));
    const long threads = BackgroundThreads::started();
    writer.add(record("after"));
    EXPECT_EQ(added().back(), "after");
    EXPECT_EQ(BackgroundThreads::started(), threads);
    EXPECT_EQ(log.sink().allText().find("历史记录写入失败"), std::string::npos)
        << log.sink().allText();
}

// What still finds the lock held when the wait runs out is logged as lost, as a failed add
// always was, and is not added later; the history works again once the lock is let go.
TEST_F(HistoryWriterTest, aRecordStillLockedOutAfterTheWaitIsLoggedAsLost) {
    test::ScopedLogCapture log;
    HistoryWriter writer(store, path);
    test::HeldWriteLock other(path);
    ASSERT_TRUE(other.held());
    writer.add(record("locked out"));
    ASSERT_TRUE(writer.waitUntilSettled(60s));
    EXPECT_EQ(lostLines(log.sink(), "database is locked"), 1) << log.sink().allText();
    other.release();
    writer.add(record("after"));
    EXPECT_EQ(added(), (std::vector<std::string>{"after"}));
}

// The program ending while a record waits for the lock: the wait ends at once (the end of the
// run waits for background threads a bounded time only), the record is tried once more without
// waiting and, still locked out, logged as lost. With the lock gone by then it is kept.
TEST_F(HistoryWriterTest, theWritersEndEndsTheWaitAtOnce) {
    for (const bool letGo : {false, true}) {
        SCOPED_TRACE(letGo ? "lock let go at the end" : "lock held at the end");
        test::ScopedLogCapture log;
        store.clearAll();
        std::optional<HistoryWriter> writer;
        writer.emplace(store, path);
        test::HeldWriteLock other(path);
        ASSERT_TRUE(other.held());
        writer->add(record("waiting"));
        writer->add(record("behind it"));
        // Time for the thread to be in its wait (which the end cuts short). Let go just
        // before the end asks: whether the wait found the file free or the end cut it short,
        // the records are kept.
        std::this_thread::sleep_for(100ms);
        if (letGo) other.release();
        const auto start = std::chrono::steady_clock::now();
        writer.reset();
        EXPECT_TRUE(BackgroundThreads::waitForAll(60s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, atOnce);
        other.release();
        EXPECT_EQ(added(), letGo ? (std::vector<std::string>{"waiting", "behind it"})
                                 : std::vector<std::string>{});
        EXPECT_EQ(lostLines(log.sink(), "database is locked"), letGo ? 0 : 2)
            << log.sink().allText();
    }
}

// No thread to be had for the wait: the record is logged as lost with the reason, and the
// writer is not left believing a thread writes (the next add goes in).
TEST_F(HistoryWriterTest, aThreadThatCannotStartLosesOnlyTheWaitingRecord) {
    test::ScopedLogCapture log;
    HistoryWriter writer(store, path);
    {
        BackgroundThreads::ScopedStartFailure noThreads;
        test::HeldWriteLock other(path);
        ASSERT_TRUE(other.held());
        writer.add(record("no thread"));
        EXPECT_TRUE(writer.waitUntilSettled(0ms));
    }
    EXPECT_EQ(lostLines(log.sink(), BackgroundThreads::startFailureMessage), 1)
        << log.sink().allText();
    writer.add(record("after"));
    EXPECT_EQ(added(), (std::vector<std::string>{"after"}));
}

// Adds while another thread takes and lets go of the write lock at random short moments (each
// hold far shorter than the wait): every record goes in, in the order it was made, whether it
// went in at once or through the background thread, and nothing is logged as lost.
TEST_F(HistoryWriterTest, addsUnderALockTakenAndLetGoAtRandomKeepEveryRecordInOrder) {
    constexpr int rounds = 1000;
    test::ScopedLogCapture log;
    std::atomic<bool> done{false};
    std::thread locker([&] {
        test::HeldWriteLock other(path);
        std::minstd_rand random(62);
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            other.release();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            other.take();
        }
    });
    std::vector<std::string> made;
    const long threads = BackgroundThreads::started();
    {
        HistoryWriter writer(store, path);
        for (int i = 0; i < rounds; ++i) {
            made.push_back(std::to_string(i));
            writer.add(record(made.back()));
            if (i % 100 == 99) std::this_thread::sleep_for(1ms);
        }
        done = true;
        locker.join();
        ASSERT_TRUE(writer.waitUntilSettled(60s));
    }
    EXPECT_EQ(added(), made);
    EXPECT_GT(BackgroundThreads::started(), threads) << "no add ever found the lock held";
    EXPECT_EQ(log.sink().allText().find("历史记录写入失败"), std::string::npos)
        << log.sink().allText();
}
