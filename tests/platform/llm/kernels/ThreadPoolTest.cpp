#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/kernels/QuantizedMatrix.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>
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

} // namespace
} // namespace quillora::platform::llm
