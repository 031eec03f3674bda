#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Clock.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/NotificationHub.hpp"
#include "core/Base/Stream.hpp"
#include "core/Base/WorkerPool.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

using namespace quillora;
using namespace std::chrono_literals;

TEST(Stream, deliversChunksInOrderThenTheEnd) {
    std::latch release(1);
    auto stream = launchStream<std::string>([&](StreamProducer<std::string>& out) {
        release.wait(); // the stream must be in the caller's hands before any chunk exists
        for (const char* s : {"机器", "翻译", "!"})
            out.push(s);
    });
    release.count_down();
    EXPECT_EQ(stream.collect(), (std::vector<std::string>{"机器", "翻译", "!"}));
    EXPECT_FALSE(stream.next().has_value()) << "the end is sticky";
}

TEST(Stream, raisesTheProducersErrorAfterTheBufferedChunks) {
    auto [producer, stream] = makeStream<int>();
    producer.push(1);
    producer.fail(std::runtime_error("boom"));
    EXPECT_EQ(stream.next(), 1);
    EXPECT_THROW(stream.next(), std::runtime_error);
    EXPECT_FALSE(stream.next().has_value()) << "the error is raised once";
}

TEST(Stream, droppingTheStreamStopsTheProducer) {
    std::atomic<bool> sawStop{false};
    std::atomic<bool> pushRefused{false};
    std::latch started(1);
    {
        auto stream = launchStream<int>([&](StreamProducer<int>& out) {
            out.push(1);
            started.count_down();
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            cv.wait(lock, out.stopToken(), [] { return false; });
            sawStop = out.isCancelled();
            pushRefused = !out.push(2);
        });
        started.wait();
        EXPECT_EQ(stream.next(), 1);
    } // stream dropped here
    ASSERT_TRUE(BackgroundThreads::waitForAll(5s));
    EXPECT_TRUE(sawStop);
    EXPECT_TRUE(pushRefused);
}

TEST(Stream, aProducerThatVanishesEndsTheStreamWithAnError) {
    auto [producer, stream] = makeStream<int>();
    { auto gone = std::move(producer); }
    EXPECT_THROW(stream.next(), BrokenStreamError);
}

TEST(Stream, aStoppedWaitThrowsCancellationButLeavesTheStreamUsable) {
    auto [producer, stream] = makeStream<int>();
    std::stop_source waiter;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        waiter.request_stop();
    });
    EXPECT_THROW(stream.next(waiter.get_token()), CancellationError);
    stopper.join();
    producer.push(7);
    producer.finish();
    EXPECT_EQ(stream.next(), 7);
}

TEST(WorkerPool, aWorkerWaitingOnWorkQueuedToItsOwnPoolDoesNotDeadlock) {
    WorkerPool pool(1); // the worst case: the only thread waits
    std::latch started(1);
    auto outer = pool.submit([&pool, &started] {
        started.count_down();
        EXPECT_TRUE(pool.isWorkerThread());
        auto inner = pool.submit([] { return 20; });
        return inner.get() + 1;
    });
    started.wait(); // the outer task runs on the pool's only thread, not inline here
    EXPECT_EQ(outer.get(), 21);
    EXPECT_FALSE(pool.isWorkerThread());
}

TEST(WorkerPool, propagatesExceptionsAndRunsQueuedWorkBeforeShutdown) {
    std::atomic<int> ran{0};
    {
        WorkerPool pool(2);
        auto failing = pool.submit([]() -> int { throw std::runtime_error("x"); });
        EXPECT_THROW(failing.get(), std::runtime_error);
        for (int i = 0; i < 50; ++i)
            pool.submit([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(MainThread, workPostedFromOtherThreadsRunsOnTheMainThreadInOrder) {
    auto loop = std::make_shared<ManualMainThread>();
    ScopedMainThread scope(loop);
    std::vector<int> order;
    std::thread worker([&] {
        EXPECT_FALSE(MainThread::isCurrent());
        for (int i = 0; i < 3; ++i)
            MainThread::post([&order, i] {
                EXPECT_TRUE(MainThread::isCurrent());
                order.push_back(i);
            });
    });
    worker.join();
    EXPECT_TRUE(order.empty()) << "posting never runs the work inline";
    EXPECT_TRUE(loop->runUntil([&] { return order.size() == 3; }, 2s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(MainThread, workPostedAfterTheLoopEndedIsDroppedNotRunOnThePostingThread) {
    ScopedMainThread restoredAfter(nullptr);
    int ran = 0;
    {
        auto loop = std::make_shared<ManualMainThread>();
        ProgramMainThread program(loop);
        MainThread::post([&] { ++ran; }); // queued, never run: the loop ends first
        program.end();
        std::thread worker([&] { MainThread::post([&] { ++ran; }); });
        worker.join();
        EXPECT_EQ(loop->runPending(), 0u);
    }
    // The program's dispatcher stays installed, closed, after its owner is gone.
    std::thread worker([&] { MainThread::post([&] { ++ran; }); });
    worker.join();
    EXPECT_EQ(ran, 0);
    EXPECT_NE(MainThread::dispatcher(), nullptr);
}

namespace {

// Posts made by the workers of the program below.
std::atomic<long> postsMade{0};
std::atomic<bool> programEnding{false};

// Built before main, so destroyed after the statics that main's run built (the dispatcher's
// holder among them): at the end of the program below it lets the workers post on for a while
// meanwhile, as they would while slower statics go.
struct LateStatic {
    ~LateStatic() {
        if (!programEnding.load()) return;
        const long before = postsMade.load();
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (postsMade.load() < before + 10000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
} lateStatic;

} // namespace

// A program that returns from main while four threads still post: the statics go meanwhile,
// and the closed dispatcher must still be there for every post. A fresh process each round.
TEST(MainThread, returningFromMainWhileThreadsPostEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto program = [] {
        // An allocation of its own: once freed, its first bytes (the virtual table's address)
        // are the allocator's, so that a post reaching it would crash.
        std::shared_ptr<ManualMainThread> loop(new ManualMainThread);
        ProgramMainThread interfaceThread(loop);
        for (int i = 0; i < 4; ++i)
            if (!BackgroundThreads::start([] {
                    for (;;) {
                        MainThread::post([] {});
                        ++postsMade;
                    }
                }))
                std::_Exit(3);
        while (postsMade.load() < 1000)
            std::this_thread::yield();
        interfaceThread.end();
        programEnding = true;
        return 0;
    };
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EXIT(std::exit(program()), testing::ExitedWithCode(0), "");
    }
}

TEST(MainThread, aScopedDispatcherIsClosedAtItsEndAndThePreviousOneComesBack) {
    auto outer = std::make_shared<ManualMainThread>();
    ScopedMainThread outerScope(outer);
    auto inner = std::make_shared<ManualMainThread>();
    int ran = 0;
    {
        ScopedMainThread innerScope(inner);
        MainThread::post([&] { ++ran; });
    }
    inner->post([&] { ++ran; });
    EXPECT_EQ(inner->runPending(), 0u) << "a closed queue keeps nothing";
    EXPECT_EQ(MainThread::dispatcher(), outer);
    {
        // The same dispatcher installed again is not closed by the inner scope.
        ScopedMainThread again(outer);
    }
    MainThread::post([&] { ++ran; });
    EXPECT_EQ(outer->runPending(), 1u);
    EXPECT_EQ(ran, 1);
}

TEST(NotificationHub, deliversByNameOnTheMainThreadAndNotAfterRemoval) {
    auto loop = std::make_shared<ManualMainThread>();
    ScopedMainThread scope(loop);
    NotificationHub hub;
    int models = 0, other = 0, removed = 0;
    std::string info;
    auto a =
        hub.addObserver("qx.localModelsDidChange", [&](const NotificationHub::Notification& n) {
            ++models;
            info = n.userInfo.count("id") ? n.userInfo.at("id") : "";
        });
    auto b = hub.addObserver("other", [&](const auto&) { ++other; });
    auto c = hub.addObserver("qx.localModelsDidChange", [&](const auto&) { ++removed; });

    hub.post("qx.localModelsDidChange", {{"id", "local.llm.qwen3-4b"}});
    c.cancel(); // removed after posting but before delivery
    EXPECT_EQ(models, 0) << "delivery waits for the main thread";
    loop->runPending();
    EXPECT_EQ(models, 1);
    EXPECT_EQ(info, "local.llm.qwen3-4b");
    EXPECT_EQ(other, 0);
    EXPECT_EQ(removed, 0);
}

TEST(ManualClock, sleepersWakeOnlyWhenTimeIsAdvancedPastTheirDeadline) {
    ManualClock clock;
    auto start = clock.now();
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        EXPECT_TRUE(clock.sleepFor(10s));
        woke = true;
    });
    ASSERT_TRUE(clock.waitForSleepers(1, 2s));
    clock.advance(9s);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke);
    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.now() - start, 10s);

    std::stop_source stop;
    std::thread interrupted([&] { EXPECT_FALSE(clock.sleepFor(1h, stop.get_token())); });
    ASSERT_TRUE(clock.waitForSleepers(1, 2s));
    stop.request_stop();
    interrupted.join();
}

TEST(SystemClock, aStoppedSleepReturnsAtOnce) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(Clock::system().sleepFor(1h, stop.get_token()));
    EXPECT_TRUE(Clock::system().sleepFor(1ms));
}
