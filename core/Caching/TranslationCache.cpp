#include "core/Caching/TranslationCache.hpp"

#include "core/Base/UnicodeText.hpp"

#include <algorithm>

namespace quillora {
namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

// ---- Key -----------------------------------------------------------------------------------

TranslationCache::Key::Key(std::string_view text, std::string sourceLanguage,
                           std::string targetLanguage, std::string engineID,
                           std::int64_t contextVersion)
    : text_(normalize(text)), sourceLanguage_(std::move(sourceLanguage)),
      targetLanguage_(std::move(targetLanguage)), engineID_(std::move(engineID)),
      contextVersion_(contextVersion), nfcText_(canonicalIfDifferent(text_)),
      nfcSourceLanguage_(canonicalIfDifferent(sourceLanguage_)),
      nfcTargetLanguage_(canonicalIfDifferent(targetLanguage_)),
      nfcEngineID_(canonicalIfDifferent(engineID_)) {
    std::hash<std::string_view> hashText;
    hash_ = hashText(canonical(text_, nfcText_));
    combine(hash_, hashText(canonical(sourceLanguage_, nfcSourceLanguage_)));
    combine(hash_, hashText(canonical(targetLanguage_, nfcTargetLanguage_)));
    combine(hash_, hashText(canonical(engineID_, nfcEngineID_)));
    combine(hash_, std::hash<std::int64_t>{}(contextVersion_));
}

std::string TranslationCache::Key::normalize(std::string_view text) {
    return unicode::trimmed(text);
}

std::string TranslationCache::Key::canonicalIfDifferent(const std::string& field) {
    // ASCII holds no combining marks and no decomposable letters, so it already is NFC; this
    // spares the round trip through ICU for language codes, engine ids and most Latin text.
    if (isASCII(field)) return {};
    std::string nfc = unicode::nfc(field);
    if (nfc == field) return {};
    return nfc;
}

bool TranslationCache::Key::operator==(const Key& other) const {
    return hash_ == other.hash_ && contextVersion_ == other.contextVersion_ &&
           canonical(text_, nfcText_) == canonical(other.text_, other.nfcText_) &&
           canonical(sourceLanguage_, nfcSourceLanguage_) ==
               canonical(other.sourceLanguage_, other.nfcSourceLanguage_) &&
           canonical(targetLanguage_, nfcTargetLanguage_) ==
               canonical(other.targetLanguage_, other.nfcTargetLanguage_) &&
           canonical(engineID_, nfcEngineID_) == canonical(other.engineID_, other.nfcEngineID_);
}

// ---- Cache ---------------------------------------------------------------------------------

TranslationCache::TranslationCache(int capacity) : capacity_(std::max(capacity, 1)) {}

TranslationCache& TranslationCache::shared() {
    static TranslationCache cache(512);
    return cache;
}

int TranslationCache::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(storage_.size());
}

std::optional<TranslationCache::Entry> TranslationCache::entry(const Key& key) {
    std::lock_guard lock(mutex_);
    auto it = storage_.find(key);
    if (it == storage_.end()) return std::nullopt;
    it->second.lastUsed = ++tick_;
    return it->second.entry;
}

void TranslationCache::store(const Entry& entry, const Key& key) {
    if (entry.text.empty() || key.text().empty()) return;
    // Copy outside the lock so that only the map operation itself runs under it.
    Key ownKey = key;
    Slot slot{entry, 0};
    std::lock_guard lock(mutex_);
    slot.lastUsed = ++tick_;
    // try_emplace leaves its arguments untouched when the key exists, so the slot can still be
    // moved into the existing place.
    auto [it, inserted] = storage_.try_emplace(std::move(ownKey), std::move(slot));
    if (!inserted) it->second = std::move(slot);
    evictWhileOverCapacity();
}

void TranslationCache::removeAll() {
    std::lock_guard lock(mutex_);
    storage_.clear();
}

void TranslationCache::evictWhileOverCapacity() {
    // A linear scan: the capacity is small and eviction runs only when a new key overflows a
    // full cache. Counter values are distinct, so the oldest slot is unique.
    while (storage_.size() > static_cast<std::size_t>(capacity_)) {
        auto oldest =
            std::min_element(storage_.begin(), storage_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUsed < b.second.lastUsed;
            });
        storage_.erase(oldest);
    }
}

} // namespace quillora
