/*
 * Keeps two records of language directions: a persistent list of those lacking data, and an
 * in-memory set of those already prompted for. The list is read once at construction and written
 * back whole after each change. That write also notifies observers, so the list in memory must be
 * updated before it.
 */
#include "core/Engines/SystemTranslation/SystemLanguagePackPrompter.hpp"

#include <algorithm>

namespace quillora {
namespace {
constexpr std::string_view kArrow = "→"; // U+2192
} // namespace

std::string SystemLanguagePackPrompter::MissingPair::id() const {
    return key(source, target);
}

SystemLanguagePackPrompter::SystemLanguagePackPrompter(UserDefaults& defaults)
    : defaults_(defaults) {
    for (const auto& stored :
         defaults_.stringArray(defaultsKey).value_or(std::vector<std::string>{})) {
        if (auto p = pair(stored)) missingPairs_.push_back(std::move(*p));
    }
}

SystemLanguagePackPrompter& SystemLanguagePackPrompter::shared() {
    static SystemLanguagePackPrompter prompter(UserDefaults::standard());
    return prompter;
}

// The direction is recorded before userInitiated is considered, so a user's retry also uses up the
// one automatic hint. For en→ja, a first automatic request gives true, a second false, and a retry
// true.
bool SystemLanguagePackPrompter::requestPrompt(const std::string& source, const std::string& target,
                                               bool userInitiated) {
    bool inserted = promptedPairs_.insert(key(source, target)).second;
    return userInitiated || inserted;
}

void SystemLanguagePackPrompter::notePackMissing(const std::string& source,
                                                 const std::string& target) {
    MissingPair missing{source, target};
    if (std::find(missingPairs_.begin(), missingPairs_.end(), missing) != missingPairs_.end())
        return;
    missingPairs_.push_back(std::move(missing));
    persist();
}

void SystemLanguagePackPrompter::notePackInstalled(const std::string& source,
                                                   const std::string& target) {
    // Erases every equal entry, so duplicates loaded from the store disappear together in a single
    // write.
    auto removed = std::erase(missingPairs_, MissingPair{source, target});
    if (removed > 0) persist();
}

UserDefaults::Observation
SystemLanguagePackPrompter::observeMissingPairs(std::function<void()> onChange) {
    // Every change of the list is exactly one write of its key.
    return defaults_.observe(defaultsKey,
                             [onChange = std::move(onChange)](const std::string&) { onChange(); });
}

std::string SystemLanguagePackPrompter::key(const std::string& source, const std::string& target) {
    std::string k = source;
    k += kArrow;
    k += target;
    return k;
}

// Splits at every arrow and accepts exactly two non-empty parts. "en→ja" gives en and ja;
// "en→ja→ko" has three parts and "→ja" an empty one, so both are refused.
std::optional<SystemLanguagePackPrompter::MissingPair>
SystemLanguagePackPrompter::pair(const std::string& storedKey) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto at = storedKey.find(kArrow, start);
        parts.push_back(
            storedKey.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        // The arrow takes several bytes in UTF-8, so the search resumes after its full length.
        start = at + kArrow.size();
    }
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) return std::nullopt;
    return MissingPair{parts[0], parts[1]};
}

// Replaces the stored array, so entries that the constructor skipped as unreadable are gone after
// the first write.
void SystemLanguagePackPrompter::persist() {
    std::vector<std::string> ids;
    ids.reserve(missingPairs_.size());
    for (const auto& p : missingPairs_)
        ids.push_back(p.id());
    defaults_.set(DefaultsValue(ids), defaultsKey);
}

} // namespace quillora
