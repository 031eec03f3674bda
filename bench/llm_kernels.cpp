// Matrix-vector throughput of the 4-bit kernels at the decode shapes of Qwen3-1.7B, in bytes of
// weights read per second, beside the machine's read bandwidth with the same pool and threads.
// Each shape rotates over enough copies of its matrix to exceed the last-level cache, as a
// decode step does when it streams a whole model, so the figures are memory figures.
#include "MemoryBandwidth.hpp"

#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/kernels/CpuFeatures.hpp"
#include "platform/llm/kernels/HalfRows.hpp"
#include "platform/llm/kernels/QuantizedMatrix.hpp"
#include "platform/llm/model/Attention.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace quillora::platform::llm;

namespace {

constexpr std::size_t kRotationBytes = std::size_t{512} << 20;

// The shared pool, or a one-thread pool for the per-core figure (what a 2-core machine gets
// per core, and a figure that stays readable when other work loads the machine).
ThreadPool& poolWith(unsigned threads) {
    if (threads == 0) return ThreadPool::shared();
    static ThreadPool single(1);
    return single;
}

// Measured with that pool right before each kernel figure, so both see the same machine state
// (a shared machine's load changes within seconds).
double bandwidthBound(unsigned threads) {
    static quillora::bench::MemoryBandwidth buffer;
    ThreadPool& pool = poolWith(threads);
    const double gbps = buffer.readGBps(pool);
    std::printf("read bandwidth: %.1f GB/s with %u threads (%s)\n", gbps, pool.size(),
                CpuFeatures::current().describe().c_str());
    return gbps;
}

QuantizedMatrix randomMatrix(int rows, int cols, std::uint64_t seed) {
    const std::size_t words = static_cast<std::size_t>(rows) * cols / 8;
    const std::size_t groups = static_cast<std::size_t>(rows) * cols / 64;
    std::vector<std::uint32_t> packed(words);
    std::vector<std::uint16_t> scales(groups), biases(groups);
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    for (auto& w : packed)
        w = static_cast<std::uint32_t>(next());
    // bf16 values of moderate size with random signs.
    for (auto& v : scales)
        v = static_cast<std::uint16_t>(0x3B00 | (next() & 0x80FF));
    for (auto& v : biases)
        v = static_cast<std::uint16_t>(0x3C00 | (next() & 0x80FF));
    QuantizedMatrixView view;
    view.packedWeights = reinterpret_cast<const std::byte*>(packed.data());
    view.scales = reinterpret_cast<const std::byte*>(scales.data());
    view.biases = reinterpret_cast<const std::byte*>(biases.data());
    view.scaleType = HalfType::bf16;
    view.rows = rows;
    view.cols = cols;
    return QuantizedMatrix::fromMLX(view);
}

void matVec(benchmark::State& state, int rows, int cols, KernelPath path, unsigned threads) {
    if (!isKernelPathSupported(path)) {
        state.SkipWithError("kernel path not supported by this CPU");
        return;
    }
    setKernelPathForTesting(path);
    std::vector<QuantizedMatrix> copies;
    copies.push_back(randomMatrix(rows, cols, 1));
    const std::size_t bytes = copies.front().storageBytes();
    while (copies.size() * bytes < kRotationBytes)
        copies.push_back(randomMatrix(rows, cols, copies.size() + 1));

    std::vector<float> x(cols), y(rows);
    for (int c = 0; c < cols; ++c)
        x[c] = static_cast<float>((c * 37) % 101) / 50.0f - 1.0f;
    auto& pool = poolWith(threads);
    const double bound = bandwidthBound(threads);
    std::size_t next = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        copies[next].matVec(x.data(), y.data(), pool);
        benchmark::DoNotOptimize(y.data());
        next = (next + 1) % copies.size();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double gbps = static_cast<double>(bytes) * state.iterations() / seconds / 1e9;
    // What the checkpoint itself holds for this matrix (4 bits + two 16-bit values per 64).
    const double mlxBytes = static_cast<double>(rows) * cols * 4.5 / 8;
    state.counters["GB/s"] = gbps;
    state.counters["bound_GB/s"] = bound;
    state.counters["ratio"] = gbps / bound;
    state.counters["mlx_GB/s"] = mlxBytes * state.iterations() / seconds / 1e9;
    state.counters["copies"] = static_cast<double>(copies.size());
    state.counters["threads"] = pool.size();
    setKernelPathForTesting(std::nullopt);
}

// Prefill: one chunk of tokens through the same matrix; compute-bound, so tokens per second.
void matMul(benchmark::State& state, int rows, int cols, int tokens, KernelPath path,
            unsigned threads) {
    if (!isKernelPathSupported(path)) {
        state.SkipWithError("kernel path not supported by this CPU");
        return;
    }
    setKernelPathForTesting(path);
    const QuantizedMatrix matrix = randomMatrix(rows, cols, 7);
    std::vector<float> x(static_cast<std::size_t>(tokens) * cols),
        y(static_cast<std::size_t>(tokens) * rows);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>((i * 37) % 101) / 50.0f - 1.0f;
    for (auto _ : state) {
        matrix.matMul(x.data(), tokens, y.data(), poolWith(threads));
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["tokens/s"] = benchmark::Counter(
        static_cast<double>(tokens) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["GMAC/s"] =
        benchmark::Counter(static_cast<double>(tokens) * rows * cols * state.iterations() / 1e9,
                           benchmark::Counter::kIsRate);
    setKernelPathForTesting(std::nullopt);
}

// One layer's attention over a prompt of `tokens` at Qwen3-1.7B's shape (16 query heads, 8 kv
// heads of 128), in the tiles the forward pass uses, on one thread: multiply-adds per second
// (both products, the causal half only).
void promptAttention(benchmark::State& state, int tokens, KernelPath path) {
    if (!isKernelPathSupported(path)) {
        state.SkipWithError("kernel path not supported by this CPU");
        return;
    }
    setKernelPathForTesting(path);
    constexpr int heads = 16, kvHeads = 8, headDim = 128, group = heads / kvHeads;
    std::vector<float> q(static_cast<std::size_t>(tokens) * heads * headDim), out(q.size());
    std::vector<std::uint16_t> keys(static_cast<std::size_t>(kvHeads) * tokens * headDim),
        values(keys.size());
    for (std::size_t i = 0; i < q.size(); ++i)
        q[i] = static_cast<float>((i * 37) % 101) / 50.0f - 1.0f;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = floatToHalf(static_cast<float>((i * 53) % 97) / 48.0f - 1.0f);
        values[i] = floatToHalf(static_cast<float>((i * 29) % 89) / 44.0f - 1.0f);
    }
    const int tileTokens = attentionTileTokens(group, headDim);
    for (auto _ : state) {
        for (int h = 0; h < kvHeads; ++h) {
            const std::size_t head = static_cast<std::size_t>(h) * tokens * headDim;
            for (int t = 0; t < tokens; t += tileTokens) {
                attendTile({q.data(), out.data(), keys.data() + head, values.data() + head, heads,
                            h * group, group, headDim, 0, t, std::min(tokens, t + tileTokens),
                            0.088f});
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    const double macs = 2.0 * heads * headDim * tokens * (tokens + 1) / 2.0;
    state.counters["GMAC/s"] =
        benchmark::Counter(macs * state.iterations() / 1e9, benchmark::Counter::kIsRate);
    setKernelPathForTesting(std::nullopt);
}

void readBandwidth(benchmark::State& state) {
    quillora::bench::MemoryBandwidth buffer;
    double best = 0;
    for (auto _ : state)
        best = std::max(best, buffer.readGBps(ThreadPool::shared(), 1));
    state.counters["GB/s"] = best;
    state.counters["threads"] = ThreadPool::shared().size();
}

void registerAll() {
    struct Shape {
        const char* name;
        int rows;
        int cols;
    };
    const Shape shapes[] = {
        {"2048to6144", 6144, 2048}, {"6144to2048", 2048, 6144}, {"2048to151936", 151936, 2048}};
    for (auto path : {KernelPath::avx512vnni, KernelPath::avx2, KernelPath::scalar}) {
        for (const Shape& s : shapes) {
            const std::string name = std::string("matVec/") + kernelPathName(path) + "/" + s.name;
            benchmark::RegisterBenchmark(
                name.c_str(),
                [s, path](benchmark::State& state) { matVec(state, s.rows, s.cols, path, 0); })
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
        const std::string single =
            std::string("matVec/") + kernelPathName(path) + "/2048to151936/oneThread";
        benchmark::RegisterBenchmark(
            single.c_str(),
            [path](benchmark::State& state) { matVec(state, 151936, 2048, path, 1); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    for (auto path : {KernelPath::avx512vnni, KernelPath::avx2}) {
        const std::string name =
            std::string("matMul/") + kernelPathName(path) + "/2048to6144/tokens:128";
        benchmark::RegisterBenchmark(
            name.c_str(),
            [path](benchmark::State& state) { matMul(state, 6144, 2048, 128, path, 0); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // One thread: the kernel's own rate per core, readable on a loaded machine.
        const std::string single =
            std::string("matMul/") + kernelPathName(path) + "/2048to6144/tokens:512/oneThread";
        benchmark::RegisterBenchmark(single.c_str(), [path](benchmark::State& state) {
            matMul(state, 6144, 2048, 512, path, 1);
        })->Unit(benchmark::kMillisecond);
    }
    for (auto path : {KernelPath::avx512vnni, KernelPath::avx2, KernelPath::scalar}) {
        for (int tokens : {512, 2048}) {
            const std::string name = std::string("promptAttention/") + kernelPathName(path) +
                                     "/oneThread/tokens:" + std::to_string(tokens);
            benchmark::RegisterBenchmark(name.c_str(), [path, tokens](benchmark::State& state) {
                promptAttention(state, tokens, path);
            })->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("readBandwidth", readBandwidth)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
}

const int kRegistered = (registerAll(), 0);

} // namespace
