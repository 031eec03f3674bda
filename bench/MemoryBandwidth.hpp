#pragma once

// Streaming read bandwidth of this machine, measured with a given thread pool so that a kernel's
// bytes per second can be put beside the ceiling it can reach with the same threads. Each pool
// thread reads its own contiguous slice, as the matrix kernels read their rows.

#include "platform/llm/ThreadPool.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quillora::bench {

class MemoryBandwidth {
public:
    // The buffer must dwarf the last-level cache, or the figure is the cache's.
    explicit MemoryBandwidth(std::size_t bytes = std::size_t{1} << 30)
        : words_(bytes / sizeof(std::uint64_t) / 64 * 64) {
        data_ = static_cast<std::uint64_t*>(std::aligned_alloc(64, words_ * sizeof(std::uint64_t)));
        if (!data_) throw std::bad_alloc();
        // Touch every page so the first measured pass does not count page faults.
        for (std::size_t i = 0; i < words_; ++i)
            data_[i] = i * 0x9E3779B97F4A7C15ull;
    }
    ~MemoryBandwidth() { std::free(data_); }
    MemoryBandwidth(const MemoryBandwidth&) = delete;
    MemoryBandwidth& operator=(const MemoryBandwidth&) = delete;

    std::size_t bytes() const { return words_ * sizeof(std::uint64_t); }

    // Best of `passes` full reads, in GB/s (10^9 bytes per second).
    double readGBps(platform::llm::ThreadPool& pool, int passes = 5) {
        double best = 0.0;
        for (int pass = 0; pass < passes; ++pass) {
            const auto start = std::chrono::steady_clock::now();
            readOnce(pool);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::max(best, static_cast<double>(bytes()) / seconds / 1e9);
        }
        return best;
    }

private:
    void readOnce(platform::llm::ThreadPool& pool) {
        const std::size_t slices = pool.size() * 16;
        const std::size_t perSlice = words_ / slices / 64 * 64;
        std::uint64_t sink = 0;
        pool.parallelFor(slices, [&](std::size_t begin, std::size_t end) {
            std::uint64_t local = 0;
            for (std::size_t s = begin; s < end; ++s) {
                const std::size_t last = s + 1 == slices ? words_ : (s + 1) * perSlice;
                local ^= readRange(data_ + s * perSlice, data_ + last);
            }
            __atomic_fetch_xor(&sink, local, __ATOMIC_RELAXED);
        });
        if (sink == 0x1234) std::abort(); // keeps the reads observable
    }

    // Wide loads where the CPU has them, so the figure is the memory's and not the loop's.
    __attribute__((target("avx2"))) static std::uint64_t readRangeWide(const std::uint64_t* p,
                                                                       const std::uint64_t* end) {
        std::uint64_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
        for (; p + 8 <= end; p += 8) {
            a ^= p[0];
            b ^= p[1];
            c ^= p[2];
            d ^= p[3];
            e ^= p[4];
            f ^= p[5];
            g ^= p[6];
            h ^= p[7];
        }
        return a ^ b ^ c ^ d ^ e ^ f ^ g ^ h;
    }
    static std::uint64_t readRangePlain(const std::uint64_t* p, const std::uint64_t* end) {
        std::uint64_t a = 0, b = 0, c = 0, d = 0;
        for (; p + 4 <= end; p += 4) {
            a ^= p[0];
            b ^= p[1];
            c ^= p[2];
            d ^= p[3];
        }
        return a ^ b ^ c ^ d;
    }
    static std::uint64_t readRange(const std::uint64_t* p, const std::uint64_t* end) {
        static const bool wide = __builtin_cpu_supports("avx2");
        return wide ? readRangeWide(p, end) : readRangePlain(p, end);
    }

    std::size_t words_;
    std::uint64_t* data_ = nullptr;
};

} // namespace quillora::bench
