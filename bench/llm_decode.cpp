// Decode and prefill tokens per second of a random model with the shape of Qwen3-1.7B (4-bit,
// group 64, bf16 scales), beside the machine's read bandwidth measured in the same run with the
// same threads. Decode is bandwidth-bound: its ceiling is bandwidth / weight bytes per token,
// and the ratio to that ceiling is printed. The model is written to a temporary folder (after
// checking free disk space) and removed at exit.
#include "MemoryBandwidth.hpp"

#include "platform/llm/ThreadPool.hpp"
#include "platform/llm/model/KVCache.hpp"
#include "platform/llm/model/ModelConfig.hpp"
#include "platform/llm/model/ModelWeights.hpp"
#include "platform/llm/model/Transformer.hpp"
#include "tests/support/TinyModelWriter.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace quillora::platform::llm;
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kNeededDisk = std::uintmax_t{3} << 30; // ~1 GB model plus slack

struct BenchModel {
    fs::path folder;
    std::unique_ptr<Transformer> model;
    std::string error;
    double bandwidthGBps = 0;

    BenchModel() {
        std::string pattern = (fs::temp_directory_path() / "quillora-llm-decode-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            error = "cannot create a temporary folder";
            return;
        }
        folder = pattern;
        const auto space = fs::space(folder);
        if (space.available < kNeededDisk) {
            error = "not enough free disk space for the benchmark model (needs 3 GiB)";
            return;
        }
        quillora::test::TinyModelOptions o;
        o.type = quillora::test::TinyModelType::qwen3;
        o.hiddenSize = 2048;
        o.intermediateSize = 6144;
        o.layers = 28;
        o.heads = 16;
        o.kvHeads = 8;
        o.headDim = 128;
        o.vocabSize = 151936;
        o.tieWordEmbeddings = true;
        o.randomPackedWeights = true;
        o.writeTokenizer = false;
        const auto start = std::chrono::steady_clock::now();
        quillora::test::writeTinyModel(folder, o);
        const auto written = std::chrono::steady_clock::now();
        auto config = ModelConfig::fromFolder(folder);
        model =
            Transformer::load(config, std::make_shared<ModelWeights>(folder), ThreadPool::shared());
        const auto loaded = std::chrono::steady_clock::now();
        {
            quillora::bench::MemoryBandwidth buffer;
            bandwidthGBps = buffer.readGBps(ThreadPool::shared());
        }
        std::printf("model written in %.1f s, loaded in %.1f s; %.2f GB of weights per token; "
                    "read bandwidth %.1f GB/s with %u threads\n",
                    std::chrono::duration<double>(written - start).count(),
                    std::chrono::duration<double>(loaded - written).count(),
                    model->weightBytesPerToken() / 1e9, bandwidthGBps, ThreadPool::shared().size());
    }

    ~BenchModel() {
        model.reset();
        std::error_code ec;
        if (!folder.empty()) fs::remove_all(folder, ec);
    }
};

BenchModel& benchModel() {
    static BenchModel instance;
    return instance;
}

std::vector<std::int32_t> promptOf(int n) {
    std::vector<std::int32_t> tokens(n);
    for (int i = 0; i < n; ++i)
        tokens[i] = (i * 7919 + 13) % 151000;
    return tokens;
}

void decode(benchmark::State& state) {
    auto& m = benchModel();
    if (!m.model) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    auto cache = m.model->makeCache();
    std::vector<float> logits(m.model->vocabRows());
    const auto prompt = promptOf(32);
    m.model->forward(prompt, cache, logits.data());
    std::int32_t token = 1;
    for (auto _ : state) {
        // Keep the context short and steady so every iteration costs the same.
        if (cache.length() >= 256) {
            state.PauseTiming();
            cache.clear();
            m.model->forward(prompt, cache, logits.data());
            state.ResumeTiming();
        }
        const std::int32_t one[1] = {token};
        m.model->forward(one, cache, logits.data());
        token = (token * 31 + 7) % 151000;
        benchmark::DoNotOptimize(logits.data());
    }
    const double bytes = static_cast<double>(m.model->weightBytesPerToken());
    const double bound = m.bandwidthGBps * 1e9 / bytes;
    state.counters["tok/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bandwidth_GB/s"] = m.bandwidthGBps;
    state.counters["bound_tok/s"] = bound;
    state.counters["weights_GB/s"] = benchmark::Counter(
        bytes * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void prefill(benchmark::State& state) {
    auto& m = benchModel();
    if (!m.model) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    const int n = static_cast<int>(state.range(0));
    const auto prompt = promptOf(n);
    std::vector<float> logits(m.model->vocabRows());
    auto cache = m.model->makeCache();
    for (auto _ : state) {
        cache.clear();
        m.model->forward(prompt, cache, logits.data());
        benchmark::DoNotOptimize(logits.data());
    }
    state.counters["tok/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                 benchmark::Counter::kIsRate);
}

// Prints the decode ratio to the bandwidth ceiling once the run has the figures.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.benchmark_name().rfind("decode", 0) != 0 || run.error_occurred) continue;
            auto tps = run.counters.find("tok/s");
            auto bound = run.counters.find("bound_tok/s");
            if (tps == run.counters.end() || bound == run.counters.end() ||
                bound->second.value <= 0)
                continue;
            std::printf("decode: %.1f tok/s of a %.1f tok/s bandwidth ceiling = %.2f of the bound "
                        "(target 0.85)\n",
                        tps->second.value, bound->second.value,
                        tps->second.value / bound->second.value);
        }
    }
};

} // namespace

BENCHMARK(decode)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(prefill)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
