// One English sentence into Spanish: through the long-lived pipeline (what the program does)
// and through one `apertium eng-spa` process per call (what the command line does), which
// pays for starting eleven stages and loading the pair every time.
#include "core/Base/Paths.hpp"
#include "platform/translation/ApertiumPipeline.hpp"
#include "platform/translation/ChildProcess.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <unistd.h>

using namespace quillora::platform;

namespace {

const char* kSentence = "The cat is sleeping on the warm windowsill.";
const char* kMode = "/usr/share/apertium/modes/eng-spa.mode";

// The wrapper script opens /dev/stdin, which a socket cannot be, so the sentence goes in a
// file of our own (a benchmark constant, never user text).
std::string translateWithOneProcess(const std::filesystem::path& input) {
    auto child = ChildProcess::spawn({"apertium", "eng-spa", input.string()});
    if (!child) return {};
    child->closeInput();
    std::string output;
    char buffer[4096];
    while (true) {
        pollfd p{child->output(), POLLIN, 0};
        ::poll(&p, 1, -1);
        ssize_t n = ::read(child->output(), buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    child->wait();
    return output;
}

void BM_LongLivedPipeline(benchmark::State& state) {
    ApertiumPipeline pipeline(kMode);
    pipeline.warmUp();
    for (auto _ : state) {
        auto answer = pipeline.translate(kSentence);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_LongLivedPipeline)->Unit(benchmark::kMillisecond);

void BM_FirstRequestOfANewPipeline(benchmark::State& state) {
    for (auto _ : state) {
        ApertiumPipeline pipeline(kMode);
        auto answer = pipeline.translate(kSentence);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_FirstRequestOfANewPipeline)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProcessPerCall(benchmark::State& state) {
    auto input = quillora::Paths::privateTempDir() / "apertium-bench-input.txt";
    std::ofstream(input) << kSentence << "\n";
    for (auto _ : state) {
        auto answer = translateWithOneProcess(input);
        if (answer.empty()) state.SkipWithError("apertium eng-spa did not answer");
        benchmark::DoNotOptimize(answer);
    }
    std::filesystem::remove(input);
}
BENCHMARK(BM_ProcessPerCall)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
