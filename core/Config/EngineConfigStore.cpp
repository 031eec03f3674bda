/*
 * Reads and writes the engine settings without a cache: each getter asks UserDefaults again, so a
 * change made elsewhere shows at the next call. Overrides are trimmed both when stored and when
 * read, through one key builder per setting. Credentials take a separate path to the secret store
 * and do not pass through the defaults.
 */
#include "core/Config/EngineConfigStore.hpp"

#include "core/Base/UnicodeText.hpp"

#include <algorithm>

namespace quillora {
namespace {
std::string baseURLKey(const std::string& id) {
    return "engines.baseURL." + id;
}
std::string modelKey(const std::string& id) {
    return "engines.model." + id;
}
constexpr const char* enabledKey = "engines.enabled";
} // namespace

// Only a reference to the defaults is kept, so they must outlive this object; the secret store is
// shared.
EngineConfigStore::EngineConfigStore(UserDefaults& defaults, std::shared_ptr<SecretStore> secrets)
    : defaults_(defaults), secrets_(std::move(secrets)) {}

std::optional<std::string> EngineConfigStore::trimmedValue(const std::string& key) const {
    // string() also renders stored numbers and booleans, so an integer 5 reads as "5". Trimming
    // again here covers values that did not come through the setters, such as an edited file.
    auto stored = defaults_.string(key);
    if (!stored) return std::nullopt;
    std::string t = unicode::trimmed(*stored);
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<std::string> EngineConfigStore::baseURLOverride(const std::string& id) const {
    return trimmedValue(baseURLKey(id));
}

std::optional<std::string> EngineConfigStore::modelOverride(const std::string& id) const {
    return trimmedValue(modelKey(id));
}

void EngineConfigStore::setBaseURLOverride(const std::optional<std::string>& text,
                                           const std::string& id) {
    // Blank text is stored as an empty string and reads back as no override; only an absent text
    // removes the key and lets a registered default show again.
    if (text)
        defaults_.set(unicode::trimmed(*text), baseURLKey(id));
    else
        defaults_.removeObject(baseURLKey(id));
}

void EngineConfigStore::setModelOverride(const std::optional<std::string>& text,
                                         const std::string& id) {
    if (text)
        defaults_.set(unicode::trimmed(*text), modelKey(id));
    else
        defaults_.removeObject(modelKey(id));
}

void EngineConfigStore::setAPIKey(const std::optional<std::string>& text, const std::string& id) {
    // Dereferences secrets_, so the store must have been built with a non-null pointer.
    setAPIKey(*secrets_, text, id);
}

void EngineConfigStore::setAPIKey(SecretStore& secrets, const std::optional<std::string>& text,
                                  const std::string& id) {
    std::string t = text ? unicode::trimmed(*text) : std::string();
    if (t.empty())
        secrets.setSecret(std::nullopt, id);
    else
        secrets.setSecret(t, id);
}

std::vector<std::string> EngineConfigStore::enabledEngineIDs() const {
    // stringArray() is absent when any element is not a string, so one such element makes the
    // whole list read as empty.
    return defaults_.stringArray(enabledKey).value_or(std::vector<std::string>{});
}

bool EngineConfigStore::isEnabled(const std::string& id) const {
    auto ids = enabledEngineIDs();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void EngineConfigStore::setEnabled(const std::string& id, bool enabled) {
    // Rebuilds the list without `id` and without repeats, then appends `id` if wanted: enabling
    // "b" in ["b","a","a"] gives ["a","b"].
    std::vector<std::string> ids;
    for (auto& stored : enabledEngineIDs())
        if (stored != id && std::find(ids.begin(), ids.end(), stored) == ids.end())
            ids.push_back(std::move(stored));
    if (enabled) ids.push_back(id);
    // Written even when nothing changed, so observers are called each time; disabling the last
    // engine stores an empty list and keeps the key.
    defaults_.set(DefaultsValue(ids), enabledKey);
}

UserDefaults::Observation EngineConfigStore::observeEnabled(std::function<void()> observer) const {
    // The key argument is dropped because this observation is for one key only.
    return defaults_.observe(enabledKey,
                             [observer = std::move(observer)](const std::string&) { observer(); });
}

} // namespace quillora
