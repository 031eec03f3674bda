#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillora {

// Finished translations kept in memory for the life of the process, so the same text is never
// sent to an engine twice. At most `capacity` entries; the least recently used one goes first.
// Nothing is persisted. Every operation holds one lock for its whole length, eviction included,
// and nothing slow (I/O, callbacks, Unicode normalisation) ever happens under it.
class TranslationCache {
public:
    // What a translation was made from. Text fields compare by canonical equivalence: "é" typed
    // precomposed and "e" plus a combining acute are the same key. The fields keep exactly what
    // was given (the source text only trimmed); the canonical forms used for comparing and
    // hashing are computed once here, which is why the fields are read-only. Invalid UTF-8
    // compares as U+FFFD, as everywhere else in our Unicode handling.
    struct Key {
        // `text` is trimmed by normalize(); the other fields are kept as passed. The version is
        // the shared prompt context's at the time of building, so a persona or glossary change
        // makes earlier entries unreachable.
        Key(std::string_view text, std::string sourceLanguage, std::string targetLanguage,
            std::string engineID, std::int64_t contextVersion);

        // Removes white space and line breaks from both ends and nothing else: letter case,
        // inner white space and the Unicode normalisation form are left as they are.
        static std::string normalize(std::string_view text);

        const std::string& text() const { return text_; }
        const std::string& sourceLanguage() const { return sourceLanguage_; }
        const std::string& targetLanguage() const { return targetLanguage_; }
        const std::string& engineID() const { return engineID_; }
        std::int64_t contextVersion() const { return contextVersion_; }
        // Agrees with ==: canonically equivalent keys hash alike.
        std::size_t hash() const { return hash_; }

        bool operator==(const Key& other) const;

    private:
        // A field's NFC form, left empty when the field already is in NFC (the common case) so
        // that plain text is not stored twice.
        static std::string canonicalIfDifferent(const std::string& field);
        static const std::string& canonical(const std::string& field, const std::string& nfc) {
            return nfc.empty() ? field : nfc;
        }

        std::string text_;
        std::string sourceLanguage_;
        std::string targetLanguage_;
        std::string engineID_;
        std::int64_t contextVersion_;
        std::string nfcText_;
        std::string nfcSourceLanguage_;
        std::string nfcTargetLanguage_;
        std::string nfcEngineID_;
        std::size_t hash_;
    };

    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept { return key.hash(); }
    };

    struct Entry {
        // The translation.
        std::string text;
        // Shown beside it (the engine's display name).
        std::string engineLabel;
        // Whether it was made on this machine.
        bool isLocal = false;

        bool operator==(const Entry&) const = default;
    };

    // A capacity below 1 is taken as 1.
    explicit TranslationCache(int capacity);
    TranslationCache(const TranslationCache&) = delete;
    TranslationCache& operator=(const TranslationCache&) = delete;

    // The process-wide cache of 512 entries.
    static TranslationCache& shared();

    int count() const;
    // The entry stored under the key, if any. A hit makes it the most recently used.
    std::optional<Entry> entry(const Key& key);
    // Stores or replaces the entry and makes it the most recently used, evicting the least
    // recently used entry when the cache overflows. An empty translation or a key whose text is
    // blank is silently not stored.
    void store(const Entry& entry, const Key& key);
    // Drops every entry. The use counter keeps running.
    void removeAll();

private:
    struct Slot {
        Entry entry;
        // The use counter's value at the entry's last store or hit; distinct across slots.
        std::uint64_t lastUsed = 0;
    };

    void evictWhileOverCapacity();

    const int capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<Key, Slot, KeyHash> storage_;
    // Starts at 0, rises by one per store or hit, never reset (not even by removeAll).
    std::uint64_t tick_ = 0;
};

} // namespace quillora

template <> struct std::hash<quillora::TranslationCache::Key> {
    std::size_t operator()(const quillora::TranslationCache::Key& key) const noexcept {
        return key.hash();
    }
};
