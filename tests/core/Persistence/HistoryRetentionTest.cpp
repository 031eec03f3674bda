#include "core/Persistence/HistoryRetention.hpp"
#include "core/Persistence/HistoryStore.hpp"
#include "tests/support/OldHistory.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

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

// Quitting while the trim runs waits for no more than the statement running then, and leaves a
// history that opens and reads; the next start trims the rest.
TEST(HistoryRetention, aStopLeavesAWorkingHistory) {
    test::TempDir dir{"quillora-retention"};
    const std::string path = (dir / HistoryStore::fileName).string();
    test::writeOldHistory(path, 96);
    { HistoryRetention retention(path, 3650 * 100, 10000, std::chrono::system_clock::now()); }
    HistoryStore store(path);
    EXPECT_GE(store.count(), 63);
    EXPECT_EQ(store.recent(1).front().sourceText.substr(0, 5), "old96");
    EXPECT_TRUE(HistoryRetention(path, 3650 * 100, 10000, std::chrono::system_clock::now())
                    .waitUntilDone(60s));
    EXPECT_EQ(store.count(), 63);
}
