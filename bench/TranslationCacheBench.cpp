// The cost of a translation-cache hit against a bare hash map, of building a key (trimming and
// canonical normalisation), and of a store that evicts from a full cache.
#include "core/Caching/TranslationCache.hpp"

#include <benchmark/benchmark.h>
#include <string>
#include <unordered_map>
#include <vector>

using quillora::TranslationCache;

namespace {

constexpr int kEntries = 512;

std::string sentence(int i) {
    return "Sentence number " + std::to_string(i) + " waits in the cache for its translation.";
}

TranslationCache::Key key(const std::string& text) {
    return TranslationCache::Key(text, "en", "zh-Hans", "cloud.deepl", 3);
}

void cacheHit(benchmark::State& state) {
    TranslationCache cache(kEntries);
    std::vector<TranslationCache::Key> keys;
    for (int i = 0; i < kEntries; ++i) {
        keys.push_back(key(sentence(i)));
        cache.store({"第 " + std::to_string(i) + " 句译文", "DeepL", false}, keys.back());
    }
    std::size_t i = 0;
    for (auto _ : state) {
        auto hit = cache.entry(keys[i]);
        benchmark::DoNotOptimize(hit);
        i = (i + 1) % keys.size();
    }
}
BENCHMARK(cacheHit);

void plainMapHit(benchmark::State& state) {
    std::unordered_map<std::string, std::string> map;
    std::vector<std::string> texts;
    for (int i = 0; i < kEntries; ++i) {
        texts.push_back(sentence(i));
        map.emplace(texts.back(), "第 " + std::to_string(i) + " 句译文");
    }
    std::size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(texts[i]);
        benchmark::DoNotOptimize(it);
        i = (i + 1) % texts.size();
    }
}
BENCHMARK(plainMapHit);

// Argument 0: ASCII text (no normalisation needed); 1: Chinese and accented text, which goes
// through ICU's NFC.
void buildKey(benchmark::State& state) {
    const std::string text = state.range(0) == 0
                                 ? "  Sentence number 42 waits in the cache for its translation.\n"
                                 : "  第四十二句话在缓存里等待它的译文，café 也一样。\n";
    for (auto _ : state) {
        auto k = key(text);
        benchmark::DoNotOptimize(k);
    }
}
BENCHMARK(buildKey)->Arg(0)->Arg(1);

// Every store adds a new key to a full cache, so each one scans all slots to evict.
void storeWithEviction(benchmark::State& state) {
    TranslationCache cache(kEntries);
    std::vector<TranslationCache::Key> keys;
    for (int i = 0; i < 4 * kEntries; ++i)
        keys.push_back(key(sentence(i)));
    const TranslationCache::Entry entry{"译文", "DeepL", false};
    for (int i = 0; i < kEntries; ++i)
        cache.store(entry, keys[static_cast<std::size_t>(i)]);
    std::size_t i = kEntries;
    for (auto _ : state) {
        cache.store(entry, keys[i]);
        i = (i + 1) % keys.size();
    }
}
BENCHMARK(storeWithEviction);

} // namespace
