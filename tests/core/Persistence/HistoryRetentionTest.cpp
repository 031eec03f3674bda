#include "core/Persistence/HistoryRetention.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "tests/support/MemoryLogSink.hpp"
#include "tests/support/OldHistory.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t MiB = 1024 * 1024;

HistoryRecord translation(const std::string& text) {
    HistoryRecord r;
    r.sourceText = text;
    r.targetText = "译文:" + text;
    r.sourceLanguage = "en";
    r.targetLanguage = "zh-Hans";
    r.engineLabel = "本地 · 系统翻译";
    r.createdAt = std::chrono::system_clock::now();
    return r;
}

} // namespace

// A history of 800 MiB from before the bound held the first start for nine seconds while it
// was trimmed. The trim runs on a thread of its own while the interface's store adds and
// reads, and leaves the file within its bound and its size.
TEST(HistoryRetention, trimsOffTheCallingThreadWhileTheStoreKeepsWorking) {
    test::TempDir dir{"quillora-retention"};
    const std::string path = (dir / HistoryStore::fileName).string();
    test::writeOldHistory(path, 96);
    test::CommitWatch watch;
    HistoryStore interfaceStore(path);
    watch.clear();
    std::int64_t added = 0;
    {
        HistoryRetention retention(path, 180, 10000, std::chrono::system_clock::now());
        // What the interface does meanwhile: a record per translation, the history window's
        // list. Each waits for one batch of the trim at most.
        do {
            interfaceStore.insert(translation("hello " + std::to_string(added++)));
            EXPECT_FALSE(interfaceStore.recent(200).empty());
        } while (!retention.waitUntilDone(5ms) && added < 5000);
        ASSERT_TRUE(retention.waitUntilDone(60s));
    }
    const auto commits = watch.commits();
    const auto here = std::this_thread::get_id();
    const auto elsewhere = std::count_if(commits.begin(), commits.end(),
                                         [&](std::thread::id id) { return id != here; });
    EXPECT_GE(elsewhere, 5) << "the trim's batches committed on the trim's own thread";
    EXPECT_EQ(static_cast<std::int64_t>(commits.size()) - elsewhere, added)
        << "this thread committed its adds and nothing else";

    // 180 days removed every old record; the adds stay, and the file gave its space back.
    EXPECT_EQ(interfaceStore.count(), added);
    EXPECT_LT(interfaceStore.textBytes(), MiB);
    EXPECT_LT(std::filesystem::file_size(path), static_cast<std::uintmax_t>(8 * MiB));
}

namespace {

// Holds the first commit that removes rows on a thread other than the one that made it (a
// commit hook on every connection opened while it lives) until release(): how a test asks for
// a stop while a trim is known to be running, with the rest of the trim still to come.
class FirstRemovalHold {
public:
    FirstRemovalHold() {
        instance() = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    ~FirstRemovalHold() {
        release();
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
        instance() = nullptr;
    }
    FirstRemovalHold(const FirstRemovalHold&) = delete;
    FirstRemovalHold& operator=(const FirstRemovalHold&) = delete;

    bool waitUntilHeld(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    static FirstRemovalHold*& instance() {
        static FirstRemovalHold* hold = nullptr;
        return hold;
    }
    static int install(sqlite3* db, char**, const void*) {
        sqlite3_commit_hook(db, &committing, db);
        return SQLITE_OK;
    }
    static int committing(void* db) {
        FirstRemovalHold* hold = instance();
        if (!hold || std::this_thread::get_id() == hold->owner_ ||
            sqlite3_changes(static_cast<sqlite3*>(db)) == 0)
            return 0;
        std::unique_lock lock(hold->mutex_);
        if (hold->held_) return 0;
        hold->held_ = true;
        hold->changed_.notify_all();
        hold->changed_.wait(lock, [&] { return hold->released_; });
        return 0; // let it commit
    }

    const std::thread::id owner_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

} // namespace

// Quitting while the trim runs ends it after the statement running then: the rows its later
// batches would have removed are still there, the history opens, reads and adds, and the next
// start trims the rest.
TEST(HistoryRetention, aStopEndsTheTrimEarlyAndLeavesAWorkingHistory) {
    test::TempDir dir{"quillora-retention"};
    const std::string path = (dir / HistoryStore::fileName).string();
    test::writeOldHistory(path, 96);
    HistoryStore store(path);
    // No age or count to trim: only the text bound, which keeps 63 of the 96 records and takes
    // several batches to get there.
    const auto now = std::chrono::system_clock::now();
    std::optional<HistoryRetention> retention;
    FirstRemovalHold hold; // destroyed (and so released) before the retention waits
    retention.emplace(path, 3650 * 100, 10000, now);
    ASSERT_TRUE(hold.waitUntilHeld(60s)) << "the trim removed nothing";
    retention->requestStop();
    hold.release();
    ASSERT_TRUE(retention->waitUntilDone(60s));
    retention.reset();

    const auto left = store.count();
    EXPECT_GT(left, 63) << "the trim went on after the stop";
    EXPECT_LT(left, 96) << "the batch committed at the stop stays done";
    EXPECT_EQ(store.recent(1).front().sourceText.substr(0, 5), "old96");
    store.insert(translation("after the stop"));
    EXPECT_EQ(store.recent(1).front().sourceText, "after the stop");

    EXPECT_TRUE(HistoryRetention(path, 3650 * 100, 10000, now).waitUntilDone(60s));
    EXPECT_EQ(store.count(), 63 + 1);
}

// No thread for the trim at start-up: the trim waits for the next start, which is logged, and
// the history works as it is.
TEST(HistoryRetention, aThreadThatCannotStartSkipsTheTrimAndLeavesTheHistoryWorking) {
    test::TempDir dir{"quillora-retention"};
    const std::string path = (dir / HistoryStore::fileName).string();
    test::writeOldHistory(path, 4);
    HistoryStore store(path);
    test::ScopedLogCapture log;
    {
        BackgroundThreads::ScopedStartFailure noThreads;
        HistoryRetention retention(path, 180, 10000, std::chrono::system_clock::now());
        EXPECT_TRUE(retention.waitUntilDone(0ms)) << "nothing is left to wait for";
    }
    EXPECT_EQ(store.count(), 4) << "180 days would have removed every record";
    EXPECT_NE(log.sink().allText().find(std::string("本次启动不清理历史记录：") +
                                        BackgroundThreads::startFailureMessage),
              std::string::npos)
        << log.sink().allText();
    store.insert(translation("still works"));
    EXPECT_EQ(store.recent(1).front().sourceText, "still works");

    EXPECT_TRUE(
        HistoryRetention(path, 180, 10000, std::chrono::system_clock::now()).waitUntilDone(60s));
    EXPECT_EQ(store.count(), 1) << "the next start trims";
}

namespace {

// Tells when a connection opened on another thread while it lives begins "BEGIN IMMEDIATE" (an
// SQLite auto-extension traces each): from then on that statement takes, or waits for, the
// file's write lock.
class WriteLockAttempts {
public:
    WriteLockAttempts() {
        instance() = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    ~WriteLockAttempts() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
        instance() = nullptr;
    }
    WriteLockAttempts(const WriteLockAttempts&) = delete;
    WriteLockAttempts& operator=(const WriteLockAttempts&) = delete;

    bool waitUntilAttempted(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return attempted_; });
    }

private:
    static WriteLockAttempts*& instance() {
        static WriteLockAttempts* attempts = nullptr;
        return attempts;
    }
    static int install(sqlite3* db, char**, const void*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &traced, nullptr);
        return SQLITE_OK;
    }
    static int traced(unsigned, void*, void*, void* sql) {
        WriteLockAttempts* attempts = instance();
        if (!attempts || std::this_thread::get_id() == attempts->owner_ ||
            std::string_view(static_cast<const char*>(sql)) != "BEGIN IMMEDIATE")
            return 0;
        std::lock_guard lock(attempts->mutex_);
        attempts->attempted_ = true;
        attempts->changed_.notify_all();
        return 0;
    }

    const std::thread::id owner_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    bool attempted_ = false;
};

} // namespace

// Quitting while another program holds the history's write lock (a second copy of the program
// writing, a database tool): the trim waiting for the lock gives up at the stop, so the end does
// not sit out SQLite's busy time-out. The other connection keeps the lock until the retention is
// gone or half that time-out has passed, whichever comes first: the retention must be gone first.
// The history then works, and the next start trims it.
TEST(HistoryRetention, aStopEndsTheTrimsWaitForAnotherConnectionsWriteLock) {
    test::TempDir dir{"quillora-retention"};
    const std::string path = (dir / HistoryStore::fileName).string();
    test::writeOldHistory(path, 4);
    { HistoryStore upgraded(path); }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    WriteLockAttempts attempts; // outlives every connection of the trims below
    std::optional<HistoryRetention> retention;
    retention.emplace(path, 180, 10000, std::chrono::system_clock::now());
    ASSERT_TRUE(attempts.waitUntilAttempted(60s)) << "the trim never asked for the lock";
    std::mutex mutex;
    std::condition_variable changed;
    bool gone = false;
    std::thread ending([&] {
        retention.reset();
        std::lock_guard lock(mutex);
        gone = true;
        changed.notify_all();
    });
    bool goneFirst = false;
    {
        std::unique_lock lock(mutex);
        goneFirst =
            changed.wait_for(lock, std::chrono::milliseconds(SQLiteDatabase::busyTimeoutMs / 2),
                             [&] { return gone; });
    }
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ending.join();
    EXPECT_TRUE(goneFirst) << "the stopped trim waited until the other connection let go";

    HistoryStore store(path);
    EXPECT_EQ(store.count(), 4) << "the trim removed nothing before its stop";
    store.insert(translation("after the stop"));
    EXPECT_TRUE(
        HistoryRetention(path, 180, 10000, std::chrono::system_clock::now()).waitUntilDone(60s));
    EXPECT_EQ(store.count(), 1) << "the next start trims";
}
