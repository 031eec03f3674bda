/*
 * Keeps recently used dictionary entries in memory, one slot per dictionary and term. Reads and
 * stores both stamp their slot with the next value of a shared counter, and a new key arriving in
 * a full map drops the slot with the lowest stamp. One mutex covers map and counter.
 */
#include "core/Engines/CambridgeEntryCache.hpp"

#include <algorithm>

namespace quillora {

CambridgeEntryCache& CambridgeEntryCache::shared() {
    static CambridgeEntryCache cache;
    return cache;
}

std::string CambridgeEntryCache::key(std::string_view term, std::string_view dictionary) {
    std::string key(dictionary);
    key += '|';
    key += term;
    return key;
}

std::optional<CambridgeEntry> CambridgeEntryCache::entry(std::string_view term,
                                                         std::string_view dictionary) {
    // Built before the lock is taken, so the string work does not hold up other threads.
    std::string slotKey = key(term, dictionary);
    std::lock_guard lock(mutex_);
    auto found = slots_.find(slotKey);
    if (found == slots_.end()) return std::nullopt;
    found->second.lastUsed = ++tick_;
    return found->second.entry;
}

void CambridgeEntryCache::store(const CambridgeEntry& entry, std::string_view term,
                                std::string_view dictionary) {
    std::string slotKey = key(term, dictionary);
    std::lock_guard lock(mutex_);
    // Replacing a slot needs no room, so it never evicts another term.
    if (!slots_.contains(slotKey) && slots_.size() >= capacity) {
        // Each stamp comes from a fresh increment, so no two slots tie; the linear scan is bounded
        // by the capacity.
        auto oldest =
            std::min_element(slots_.begin(), slots_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUsed < b.second.lastUsed;
            });
        slots_.erase(oldest);
    }
    slots_.insert_or_assign(std::move(slotKey), Slot{entry, ++tick_});
}

std::size_t CambridgeEntryCache::count() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

} // namespace quillora
