/*
 * Checks when two cache keys count as the same translation and which entry gives way when the
 * cache is full. The key tests compare pairs in both directions and through both ways of hashing.
 * The cache tests then store, look up, replace and evict entries whose texts tell them apart. A
 * lookup that hits changes the eviction order, so the order of the assertions within a test is
 * part of its scenario. One test uses the process-wide cache and empties it before and after, and
 * the last has eight threads work on a single cache.
 */
#include "core/Caching/TranslationCache.hpp"
#include "core/LLM/PromptContext.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quillora;
using Key = TranslationCache::Key;
using Entry = TranslationCache::Entry;

namespace {

// Fixes the languages and the engine, so keys made here can differ only in text and context
// version.
Key key(std::string_view text, std::int64_t version = 0) {
    return Key(text, "en", "zh-Hans", "local.llm", version);
}

// The engine label and the flag are constant, so entries made here can differ only in their text.
Entry entry(std::string text) {
    return {std::move(text), "本地大模型", true};
}

// A cache of capacity 2 holding "a" (older) and "b" (newer): the smallest cache that shows
// which entry eviction picks.
class TranslationCacheOfTwo : public ::testing::Test {
protected:
    // The order of the two stores matters: "a" goes in first, so it is the next to be evicted
    // unless a test uses it beforehand.
    void SetUp() override {
        cache.store(entry("甲"), key("a"));
        cache.store(entry("乙"), key("b"));
    }
    TranslationCache cache{2};
};

// A pair of keys and whether they must match; the name only labels a failure.
struct KeyCase {
    const char* name;
    Key a;
    Key b;
    bool equal;
};

} // namespace

TEST(TranslationCacheKey, comparesTrimmedTextByCanonicalEquivalenceAndEveryOtherFieldExactly) {
    const std::vector<KeyCase> cases = {
        {"outer spaces and line feeds", key("  hello world\n\n"), key("hello world"), true},
        {"tabs, CR LF and ideographic space", key("\t\r\n\u3000你好\u3000\r\n"), key("你好"), true},
        {"no-break space at the ends", key("\u00A0hi\u00A0"), key("hi"), true},
        {"doubled inner space", key("hello  world"), key("hello world"), false},
        {"inner line break", key("hello\nworld"), key("hello world"), false},
        {"letter case", key("Hello"), key("hello"), false},
        {"precomposed vs combining accent", key("caf\u00E9"), key("cafe\u0301"), true},
        {"Hangul syllable vs jamo", key("\uD55C"), key("\u1112\u1161\u11AB"), true},
        {"different accent", key("caf\u00E9"), key("caf\u00E8"), false},
        {"context version", key("hello", 1), key("hello", 2), false},
        {"source language", Key("hi", "en", "zh-Hans", "e", 0),
         Key("hi", "auto", "zh-Hans", "e", 0), false},
        {"target language", Key("hi", "en", "zh-Hans", "e", 0), Key("hi", "en", "zh-Hant", "e", 0),
         false},
        {"engine", Key("hi", "en", "ja", "cloud.deepl", 0), Key("hi", "en", "ja", "local.llm", 0),
         false},
        {"language code is not trimmed", Key("hi", "en ", "ja", "e", 0),
         Key("hi", "en", "ja", "e", 0), false},
        {"engine id by canonical equivalence", Key("hi", "en", "ja", "x.\u00E9", 0),
         Key("hi", "en", "ja", "x.e\u0301", 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Equality is asked in both orders, so a comparison that normalises only one of its
        // operands is caught.
        EXPECT_EQ(c.b == c.a, c.equal);
        if (c.equal) {
            // Equal keys must hash alike, or a hash lookup would miss an entry stored under the
            // other spelling. Unequal keys may collide, so nothing is asked of their hashes.
            EXPECT_EQ(c.a.hash(), c.b.hash());
            EXPECT_EQ(std::hash<Key>{}(c.a), std::hash<Key>{}(c.b));
        }
    }
}

TEST(TranslationCacheKey, keepsTheTextTrimmedButOtherwiseAsGiven) {
    EXPECT_EQ(Key::normalize(" \n  Two  Words\tHere \r\n"), "Two  Words\tHere");
    EXPECT_EQ(Key::normalize(" \n\t "), "");
    // The text keeps its two code points, e and U+0301, although such a key equals one written
    // with U+00E9. Equivalence therefore belongs to comparison and hashing, not to the stored
    // field.
    Key decomposed("  cafe\u0301 ", "en", "fr", "local.llm", 7);
    EXPECT_EQ(decomposed.text(), "cafe\u0301") << "no normalisation form is applied to the field";
    EXPECT_EQ(decomposed.sourceLanguage(), "en");
    EXPECT_EQ(decomposed.targetLanguage(), "fr");
    EXPECT_EQ(decomposed.engineID(), "local.llm");
    EXPECT_EQ(decomposed.contextVersion(), 7);
}

TEST(TranslationCache, findsAnEntryUnderAnyCanonicallyEquivalentSpelling) {
    TranslationCache cache(4);
    // Stored with padding and a precomposed accent, then found through the combining form without
    // padding. The capital C in the later lookup makes it another key.
    cache.store(entry("咖啡馆"), key(" caf\u00E9\n"));
    EXPECT_EQ(cache.entry(key("cafe\u0301")), entry("咖啡馆"));
    EXPECT_EQ(cache.entry(key("Caf\u00E9")), std::nullopt);
    EXPECT_EQ(cache.count(), 1);
}

TEST(TranslationCache, aPromptContextChangeMakesEarlierEntriesUnreachable) {
    PromptContext context;
    TranslationCache cache(4);
    auto before = key("hello", context.version());
    cache.store(entry("你好"), before);
    context.setPersona(context.snapshot().persona); // raises the version even when unchanged
    auto after = key("hello", context.version());
    EXPECT_EQ(cache.entry(after), std::nullopt);
    // The version is part of the key, so the old entry is not deleted; it can still be read with
    // the old key and still takes up a slot.
    EXPECT_EQ(cache.entry(before), entry("你好"));
    cache.store(entry("您好"), after);
    EXPECT_EQ(cache.count(), 2) << "each version has its own entry";
    EXPECT_EQ(cache.entry(after), entry("您好"));
}

TEST_F(TranslationCacheOfTwo, evictsTheLeastRecentlyUsedEntryWhereAHitCountsAsAUse) {
    EXPECT_EQ(cache.entry(key("a")), entry("甲")); // "a" is now newer than "b"
    // The lookup left "b" as the oldest of the two, so the third key pushes out "b" instead of
    // "a".
    cache.store(entry("丙"), key("c"));
    EXPECT_EQ(cache.count(), 2);
    EXPECT_EQ(cache.entry(key("b")), std::nullopt);
    EXPECT_EQ(cache.entry(key("a")), entry("甲"));
    EXPECT_EQ(cache.entry(key("c")), entry("丙"));
}

TEST_F(TranslationCacheOfTwo, aMissIsNotAUse) {
    // If a miss disturbed the order, the store that follows might not evict "a", which is still
    // the oldest.
    EXPECT_EQ(cache.entry(key("zzz")), std::nullopt);
    cache.store(entry("丙"), key("c"));
    EXPECT_EQ(cache.entry(key("a")), std::nullopt);
    EXPECT_EQ(cache.entry(key("b")), entry("乙"));
}

TEST_F(TranslationCacheOfTwo, replacingAnEntryMakesItMostRecentWithoutGrowing) {
    cache.store(entry("甲二"), key(" a ")); // the same key once trimmed
    EXPECT_EQ(cache.count(), 2);
    // Replacing "a" turned the order from a, b into b, a, so "c" evicts "b".
    cache.store(entry("丙"), key("c"));
    EXPECT_EQ(cache.entry(key("b")), std::nullopt) << "the replaced entry became the newest";
    EXPECT_EQ(cache.entry(key("a")), entry("甲二"));
}

TEST_F(TranslationCacheOfTwo, refusedStoresChangeNothingNotEvenRecency) {
    cache.store(entry(""), key("a"));        // empty translation under an existing key
    cache.store(entry(""), key("new"));      // empty translation under a new key
    cache.store(entry("空"), key(" \n\t ")); // blank source
    cache.store(entry("空"), key(""));
    EXPECT_EQ(cache.count(), 2);
    // Had the refused store under "a" touched it, "b" would be the oldest now.
    cache.store(entry("丙"), key("c"));
    EXPECT_EQ(cache.entry(key("a")), std::nullopt);
    EXPECT_EQ(cache.entry(key("b")), entry("乙"));
    // Both blank-source stores were refused, so a blank key finds nothing.
    EXPECT_EQ(cache.entry(key("")), std::nullopt);
}

TEST_F(TranslationCacheOfTwo, removeAllEmptiesTheCacheWhichThenWorksAsBefore) {
    cache.removeAll();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.entry(key("a")), std::nullopt);
    // After clearing, "c" and "d" fill the two slots again. Reading "c" then makes "d" the oldest,
    // and storing "e" evicts "d", which shows that the recency order was reset along with the
    // entries.
    cache.store(entry("丙"), key("c"));
    cache.store(entry("丁"), key("d"));
    EXPECT_EQ(cache.entry(key("c")), entry("丙"));
    cache.store(entry("戊"), key("e"));
    EXPECT_EQ(cache.count(), 2);
    EXPECT_EQ(cache.entry(key("d")), std::nullopt);
    EXPECT_EQ(cache.entry(key("c")), entry("丙"));
}

TEST(TranslationCache, aCapacityBelowOneHoldsOneEntry) {
    // Zero and negative capacities act as one: the first store is kept, and the second evicts it.
    for (int capacity : {0, -3}) {
        SCOPED_TRACE(capacity);
        TranslationCache cache(capacity);
        cache.store(entry("甲"), key("a"));
        EXPECT_EQ(cache.count(), 1);
        cache.store(entry("乙"), key("b"));
        EXPECT_EQ(cache.count(), 1);
        EXPECT_EQ(cache.entry(key("a")), std::nullopt);
        EXPECT_EQ(cache.entry(key("b")), entry("乙"));
    }
}

TEST(TranslationCache, theSharedCacheHolds512Entries) {
    auto& cache = TranslationCache::shared();
    EXPECT_EQ(&cache, &TranslationCache::shared());
    // Tests in the same process share this object, so entries left by earlier ones would spoil the
    // count.
    cache.removeAll();
    // Runs from 0 to 512 inclusive, which is 513 texts for 512 places, so exactly the first one,
    // "text 0", is evicted.
    for (int i = 0; i <= 512; ++i)
        cache.store(entry("译文"), key("text " + std::to_string(i)));
    EXPECT_EQ(cache.count(), 512);
    EXPECT_EQ(cache.entry(key("text 0")), std::nullopt);
    EXPECT_EQ(cache.entry(key("text 1")), entry("译文"));
    cache.removeAll();
}

TEST(TranslationCache, concurrentUseKeepsTheCapacityAndNeverMixesEntries) {
    TranslationCache cache(16);
    std::vector<std::thread> threads;
    // Atomic because all eight threads may add to it at once.
    std::atomic<int> wrongHits{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // As 7 and 40 share no factor, each thread passes through all 40 texts, for
                // example i = 3 and t = 1 give "22". That is more than the 16 places, so eviction
                // goes on throughout the run.
                std::string text = std::to_string((i * 7 + t) % 40);
                // One step in three stores and the others read. A miss is fine, since the entry
                // may have been evicted, but a hit must carry the text that belongs to its own
                // key.
                if (i % 3 == 0)
                    cache.store(entry("译" + text), key(text));
                else if (auto hit = cache.entry(key(text)); hit && hit->text != "译" + text)
                    ++wrongHits;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrongHits.load(), 0);
    EXPECT_LE(cache.count(), 16);
    EXPECT_GE(cache.count(), 1);
}
