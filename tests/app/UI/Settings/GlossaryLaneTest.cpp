// The glossary lane's end of a run, round after round over a real file: the work queued behind
// the work running still reaches the file, in order, whether the end comes before the first
// answer or after it, and whether the answers arrive after the end or never.
#include "app/UI/Settings/GlossaryLane.hpp"

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Persistence/GlossaryStore.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

using namespace quillora;
using app::GlossaryLane;

TEST(GlossaryLane, theEndOfARunFinishesTheQueuedWorkInOrderRoundAfterRound) {
    using namespace std::chrono_literals;
    test::TempDir dir;
    const std::string path = (dir / "glossary.sqlite").string();
    std::int64_t id = 0;
    {
        GlossaryStore store(path);
        id = store.add({0, "term", "术语", "", 0});
    }
    auto loop = std::make_shared<ManualMainThread>();
    ScopedMainThread installed(loop);
    auto ran = std::make_shared<std::atomic<int>>(0);
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        const int ranBefore = ran->load();
        auto answered = std::make_shared<int>(0);
        auto lane = GlossaryLane::make(path);
        for (int step = 0; step < 3; ++step) {
            const int priority = (round + step) % 10;
            lane->submit(
                "更新术语优先级",
                [=](GlossaryStore& store) {
                    ++*ran;
                    return GlossaryLane::changeThenList(
                        store, [&](GlossaryStore& s) { s.setPriority(id, priority); });
                },
                [answered](std::optional<GlossaryLane::Outcome>, std::exception_ptr) {
                    ++*answered;
                });
        }
        // Half the rounds end before any answer, half after the first.
        if (round % 2 == 1) {
            ASSERT_TRUE(loop->runUntil([&] { return *answered > 0; }, 10s));
        }
        lane->end();
        lane.reset();
        ASSERT_TRUE(BackgroundThreads::waitForAll(10s));
        // The answers still due come after the end in some rounds; in others, never.
        if (round % 4 < 2) loop->runPending();
        EXPECT_EQ(ran->load() - ranBefore, 3);
        EXPECT_EQ(GlossaryStore(path).all().at(0).priority, (round + 2) % 10);
        if (HasFailure()) break;
    }
}
