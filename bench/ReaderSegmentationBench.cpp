// Memory and time of cutting long text into reader segments: a pasted run of 50 MB without a
// line break, and a 20 MB web page of one long word. The counter "peakMiB" is how far the
// process's peak resident size rose during the first iteration; the cut keeps no string per
// character, so it should stay within a small multiple of the text (it used to be about fifty
// times a long run).
#include "core/Reader/HTMLBlockScanner.hpp"
#include "core/Reader/TextSegmentation.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

namespace {

using namespace quillora;

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void segmentsOfALongRun(benchmark::State& state) {
    std::string text;
    const auto size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
    text.reserve(size);
    while (text.size() < size)
        text += "word and more words, 汉字也有 ";
    const long before = peakKiB();
    std::size_t segments = 0;
    for (auto _ : state) {
        segments = TextSegmentation::segments(text).size();
        benchmark::DoNotOptimize(segments);
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["peakMiB"] = static_cast<double>(peakKiB() - before) / 1024.0;
}
BENCHMARK(segmentsOfALongRun)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

void articleOfOneLongWord(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
    const std::string page =
        "<html><body><article><p>" + std::string(size, 'w') + "</p></article></body></html>";
    const long before = peakKiB();
    std::size_t segments = 0;
    for (auto _ : state) {
        const auto article = WebArticleExtractor::extract(page, std::nullopt);
        segments = article ? article->segments.size() : 0;
        benchmark::DoNotOptimize(segments);
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["peakMiB"] = static_cast<double>(peakKiB() - before) / 1024.0;
}
BENCHMARK(articleOfOneLongWord)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
