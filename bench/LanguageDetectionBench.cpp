// Source-language detection with the real CLD2 recogniser: one short sentence, and lines of a
// megabyte without a space (the case where a backtracking address pattern turns quadratic).
#include "core/Models/TranslationSourceDetector.hpp"
#include "platform/language/CLD2LanguageRecognizer.hpp"

#include <benchmark/benchmark.h>
#include <string>

using quillora::TranslationSourceDetector;
using quillora::platform::CLD2LanguageRecognizer;

namespace {

constexpr std::size_t kMegabyte = std::size_t{1} << 20;

std::string repeat(const std::string& unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes)
        out += unit;
    return out;
}

void detect(benchmark::State& state, const std::string& text, const char* target) {
    const CLD2LanguageRecognizer recognizer;
    for (auto _ : state) {
        auto code = TranslationSourceDetector::sourceLanguageCode(text, "auto", target, recognizer);
        benchmark::DoNotOptimize(code);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void shortSentence(benchmark::State& state) {
    detect(state, "I love 机器翻译 very much, and so does my friend.", "zh-Hans");
}
BENCHMARK(shortSentence);

void megabyteOfLetters(benchmark::State& state) {
    detect(state, repeat("a", kMegabyte), "zh-Hans");
}
BENCHMARK(megabyteOfLetters)->Unit(benchmark::kMillisecond);

// Every "@" starts an e-mail-like candidate that only a "." far away could complete.
void megabyteOfAtSigns(benchmark::State& state) {
    detect(state, repeat("a@", kMegabyte), "zh-Hans");
}
BENCHMARK(megabyteOfAtSigns)->Unit(benchmark::kMillisecond);

void megabyteOfChinese(benchmark::State& state) {
    detect(state, repeat("机器翻译让阅读更轻松", kMegabyte), "en");
}
BENCHMARK(megabyteOfChinese)->Unit(benchmark::kMillisecond);

} // namespace
