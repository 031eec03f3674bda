#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/kernels/QuantizedMatrix.hpp"
#include "platform/llm/model/ModelConfig.hpp"
#include "platform/llm/model/ModelWeights.hpp"
#include "platform/llm/model/Transformer.hpp"
#include "tests/platform/llm/kernels/PoolStress.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TinyModelWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace quillora::platform::llm {
namespace {

void expectEachIndexOnce(ThreadPool& pool, std::size_t count) {
    std::vector<std::atomic<int>> hits(count);
    pool.parallelFor(count, [&](std::size_t begin, std::size_t end) {
        ASSERT_LE(begin, end);
        ASSERT_LE(end, count);
        for (std::size_t i = begin; i < end; ++i)
            hits[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(hits[i].load(), 1) << "index " << i;
}

TEST(ThreadPool, coversEveryIndexExactlyOnce) {
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (std::size_t count : {0u, 1u, 2u, 7u, 64u, 1000u, 100003u}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, count " << count);
            expectEachIndexOnce(pool, count);
        }
    }
}

// Back-to-back loops are the decode pattern; a worker that misses or repeats a generation shows
// up here as a lost or doubled index.
TEST(ThreadPool, backToBackLoopsNeitherLoseNorRepeatWork) {
    ThreadPool pool(4);
    for (int round = 0; round < 5000; ++round)
        expectEachIndexOnce(pool, 1 + round % 37);
}

TEST(ThreadPool, nestedLoopFromABodyRunsInline) {
    ThreadPool pool(4);
    std::atomic<long> total{0};
    pool.parallelFor(16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            pool.parallelFor(100, [&](std::size_t b, std::size_t e) {
                total.fetch_add(static_cast<long>(e - b));
            });
        }
    });
    EXPECT_EQ(total.load(), 1600);
}

TEST(ThreadPool, exceptionOfABodyReachesTheCallerAndPoolStaysUsable) {
    ThreadPool pool(4);
    EXPECT_THROW(
        {
            try {
                pool.parallelFor(1000, [](std::size_t begin, std::size_t end) {
                    for (std::size_t i = begin; i < end; ++i) {
                        if (i == 517) throw std::runtime_error("body failed at 517");
                    }
                });
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "body failed at 517");
                throw;
            }
        },
        std::runtime_error);
    expectEachIndexOnce(pool, 5000);
}

TEST(ThreadPool, callersOnSeveralThreadsShareOnePool) {
    ThreadPool pool(4);
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int c = 0; c < 3; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 300; ++round) {
                std::atomic<int> sum{0};
                pool.parallelFor(100, [&](std::size_t b, std::size_t e) {
                    sum.fetch_add(static_cast<int>(e - b));
                });
                if (sum.load() != 100) failures.fetch_add(1);
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(ThreadPool, finerSlicesStillCoverEveryIndexExactlyOnce) {
    ThreadPool pool(3);
    for (unsigned perThread : {2u, 7u, 5000u}) {
        for (std::size_t count : {2u, 5u, 21u, 4096u, 100003u}) {
            SCOPED_TRACE(testing::Message() << perThread << " per thread, count " << count);
            std::vector<std::atomic<int>> hits(count);
            pool.parallelFor(
                count,
                [&](std::size_t begin, std::size_t end) {
                    for (std::size_t i = begin; i < end; ++i)
                        hits[i].fetch_add(1);
                },
                perThread);
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(hits[i].load(), 1) << "index " << i;
        }
    }
}

// Decode streams the same weight rows on the same thread every token only if a recurring loop is
// cut the same way every time.
TEST(ThreadPool, aRecurringLoopIsCutIntoTheSameSlicesEveryRound) {
    ThreadPool pool(4);
    auto slicesOf = [&](std::size_t count) {
        std::mutex mutex;
        std::set<std::pair<std::size_t, std::size_t>> slices;
        pool.parallelFor(count, [&](std::size_t begin, std::size_t end) {
            std::lock_guard lock(mutex);
            slices.emplace(begin, end);
        });
        return slices;
    };
    const auto first = slicesOf(6144);
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(first.begin()->second, ThreadPool::sliceBegin(6144, 4, 1));
    for (int round = 0; round < 200; ++round) {
        slicesOf(round % 50 + 1); // other lengths in between change nothing
        ASSERT_EQ(slicesOf(6144), first) << "round " << round;
    }
}

// An exception abandons the round: the caller gets it once every running slice has ended, even
// while other slices are still long at work, and the pool's next round is whole.
TEST(ThreadPool, anExceptionMidRoundEndsTheRoundAndThePoolGoesOn) {
    ThreadPool pool(8);
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> running{0};
        std::atomic<bool> overlap{false};
        try {
            pool.parallelFor(
                64,
                [&](std::size_t begin, std::size_t) {
                    running.fetch_add(1);
                    if (begin == static_cast<std::size_t>(round % 64)) {
                        running.fetch_sub(1);
                        throw std::runtime_error("stop");
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    running.fetch_sub(1);
                },
                8);
            ADD_FAILURE() << "no exception in round " << round;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "stop");
            // Every slice has finished before the caller hears of the failure.
            overlap.store(running.load() != 0);
        }
        EXPECT_FALSE(overlap.load()) << "round " << round;
        expectEachIndexOnce(pool, 1 + static_cast<std::size_t>(round) * 97);
    }
}

// Destroying a pool whose workers sleep, or whose workers have just left a round, must wake and
// join every one of them.
TEST(ThreadPool, destructionWhileIdleOrRightAfterARoundJoinsEveryWorker) {
    for (int i = 0; i < 100; ++i) {
        ThreadPool pool(5);
        if (i % 2 == 0) {
            expectEachIndexOnce(pool, 1000);
        } else if (i % 10 == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3)); // past the spin: asleep
        }
    }
    ThreadPool sleeping(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    expectEachIndexOnce(sleeping, 777); // and a sleeping pool wakes for work
}

// The bounded run of the stress workload (bench/llm_pool_stress runs it for 10 000 rounds and
// more): more threads than cores, rounds of every length back to back from one and two callers,
// cancellations, pools destroyed idle and right after a round.
TEST(ThreadPool, stressWithMoreThreadsThanCoresStaysExactAndNeverHangs) {
    test::PoolStressOptions options;
    options.rounds = 3000;
    options.maxSeconds = 4;
    options.minRounds = 150;
    const auto result = test::runPoolStress(options);
    EXPECT_EQ(result.faults, 0u) << result.firstFault;
    // Counted from what the bodies ran, not by the loop that issues the rounds.
    EXPECT_EQ(result.completedRounds, result.rounds);
    EXPECT_GE(result.completedRounds, options.minRounds);
    EXPECT_GT(result.poolsDestroyed, 1u);
}

TEST(ThreadPool, sharedPoolHasOneThreadPerPhysicalCoreAtMost) {
    auto& pool = ThreadPool::shared();
    EXPECT_GE(pool.size(), 1u);
    EXPECT_LE(pool.size(), std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(&pool, &ThreadPool::shared());
    expectEachIndexOnce(pool, 999);
}

} // namespace
} // namespace quillora::platform::llm

// ---- Allocation counting for the steady-state test below. The replacement forwards to malloc
// ---- and counts only while a test enables it, so it changes nothing for the other tests.
namespace {
std::atomic<bool> gCountAllocations{false};
std::atomic<long> gAllocations{0};
} // namespace

// g++ pairs the inlined malloc with the standard new and flags the free below; they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (gCountAllocations.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace quillora::platform::llm {
namespace {

TEST(ThreadPool, steadyStateLoopsAndProductsDoNotAllocate) {
    ThreadPool pool(4);
    std::vector<std::uint32_t> packed(64 * 512 / 8, 0x76543210u);
    std::vector<std::uint16_t> scales(64 * 512 / 64, 0x3F80);
    QuantizedMatrixView view;
    view.packedWeights = reinterpret_cast<const std::byte*>(packed.data());
    view.scales = reinterpret_cast<const std::byte*>(scales.data());
    view.biases = reinterpret_cast<const std::byte*>(scales.data());
    view.rows = 64;
    view.cols = 512;
    const QuantizedMatrix matrix = QuantizedMatrix::fromMLX(view);
    std::vector<float> x(512, 0.25f), y(64);
    std::atomic<long> sum{0};
    auto body = [&sum](std::size_t b, std::size_t e) { sum.fetch_add(static_cast<long>(e - b)); };
    const std::function<void(std::size_t, std::size_t)> loop = body;
    pool.parallelFor(1000, loop);
    matrix.matVec(x.data(), y.data(), pool);

    gAllocations.store(0);
    gCountAllocations.store(true);
    for (int i = 0; i < 100; ++i) {
        pool.parallelFor(1000, loop);
        matrix.matVec(x.data(), y.data(), pool);
    }
    gCountAllocations.store(false);
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(sum.load(), 101 * 1000);
    EXPECT_EQ(y[0], y[63]);
}

// A decode step of a whole model allocates nothing once its buffers exist, until the cache
// itself has to grow.
TEST(ThreadPool, decodeStepsOfAModelDoNotAllocate) {
    test::TempDir dir;
    test::TinyModelOptions options;
    test::writeTinyModel(dir.path(), options);
    ThreadPool pool(4);
    auto model = Transformer::load(ModelConfig::fromFolder(dir.path()),
                                   std::make_shared<ModelWeights>(dir.path()), pool);
    auto cache = model->makeCache();
    std::vector<float> logits(model->vocabRows());
    const std::vector<std::int32_t> prompt = {262, 117, 115, 101, 114, 198};
    model->forward(prompt, cache, logits.data());
    std::int32_t token = 72;
    auto step = [&] {
        const std::int32_t one[1] = {token};
        model->forward(one, cache, logits.data());
        token = (token * 7 + 3) % 260;
    };
    step();
    gAllocations.store(0);
    gCountAllocations.store(true);
    for (int i = 0; i < 40; ++i)
        step();
    gCountAllocations.store(false);
    // Each thread sizes its attention buffers (keys, values, scores, rounded row) on the first
    // unit it happens to run; beyond that one-time cost nothing may allocate (the fault this
    // catches was four allocations per layer and step).
    EXPECT_LE(gAllocations.load(), 4L * static_cast<long>(pool.size()));
    EXPECT_EQ(cache.length(), 47);
}

} // namespace
} // namespace quillora::platform::llm
