#pragma once

#include "core/Engines/CambridgeEntry.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillora {

// The online dictionary's entries, the 64 most recently stored or read, keyed by dictionary
// path and term. Its lock guards only the map and the tick and is held only for one look-up
// or one store, never across a fetch.
class CambridgeEntryCache {
public:
    static constexpr std::size_t capacity = 64;

    // The cache of the process, shared by every dictionary engine; created on first use.
    static CambridgeEntryCache& shared();

    // Tests build their own; the program uses shared().
    CambridgeEntryCache() = default;
    CambridgeEntryCache(const CambridgeEntryCache&) = delete;
    CambridgeEntryCache& operator=(const CambridgeEntryCache&) = delete;

    // "english-chinese-simplified|run": the dictionary path, "|", and the term as given
    // (callers pass it lower-cased and trimmed).
    static std::string key(std::string_view term, std::string_view dictionary);

    // The entry on a hit, which also marks it as just used.
    std::optional<CambridgeEntry> entry(std::string_view term, std::string_view dictionary);
    // Stores or replaces the entry; a new key in a full cache first evicts the least recently
    // stored-or-read one.
    void store(const CambridgeEntry& entry, std::string_view term, std::string_view dictionary);
    std::size_t count() const;

private:
    struct Slot {
        CambridgeEntry entry;
        std::uint64_t lastUsed;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Slot> slots_;
    std::uint64_t tick_ = 0;
};

} // namespace quillora
