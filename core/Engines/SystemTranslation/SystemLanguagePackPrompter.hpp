#pragma once

#include "core/Config/UserDefaults.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillora {

// Keeps track of the directions whose on-device language data is missing (remembered across
// launches, listed by the model market with the package to install) and of the directions
// for which the install hint was already shown in this run, so that automatic translations
// do not raise it again and again. Languages are the callers' tags.
// Confined to the main thread; it has no lock.
class SystemLanguagePackPrompter {
public:
    struct MissingPair {
        std::string source;
        std::string target;

        // "en→ja": the identity in lists and the stored form.
        std::string id() const;
        bool operator==(const MissingPair&) const = default;
    };

    // The stored list (an array of MissingPair::id strings, in list order).
    static constexpr const char* defaultsKey = "apple.missingLanguagePacks";

    // Loads the stored list, skipping entries that do not read as a pair; neither removes
    // duplicates nor writes back. `defaults` must outlive the prompter.
    explicit SystemLanguagePackPrompter(UserDefaults& defaults);
    SystemLanguagePackPrompter(const SystemLanguagePackPrompter&) = delete;
    SystemLanguagePackPrompter& operator=(const SystemLanguagePackPrompter&) = delete;

    // The process's prompter, over the standard user defaults.
    static SystemLanguagePackPrompter& shared();

    // True when the caller may show the install hint now: always for a user's retry, and for
    // an automatic translation only the first time in this run for that direction.
    bool requestPrompt(const std::string& source, const std::string& target, bool userInitiated);
    // Records a direction whose language data is missing (once; writes only on a change).
    void notePackMissing(const std::string& source, const std::string& target);
    // Forgets a direction that now has its language data (writes only on a change).
    void notePackInstalled(const std::string& source, const std::string& target);

    // In the order the pairs were first noted.
    const std::vector<MissingPair>& missingPairs() const { return missingPairs_; }

    // Calls `onChange` (on the thread that changed the list: the main thread) after every
    // change of missingPairs. Views re-read missingPairs() there.
    [[nodiscard]] UserDefaults::Observation observeMissingPairs(std::function<void()> onChange);

private:
    static std::string key(const std::string& source, const std::string& target);
    static std::optional<MissingPair> pair(const std::string& storedKey);
    void persist();

    std::set<std::string> promptedPairs_;
    std::vector<MissingPair> missingPairs_;
    UserDefaults& defaults_;
};

} // namespace quillora
