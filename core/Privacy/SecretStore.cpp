/*
 * Keeps secrets in a mutex-guarded map and hands out copies, so a value already read outlives the
 * replacement or removal of its entry.
 */
#include "core/Privacy/SecretStore.hpp"

#include "core/Logging/Log.hpp"

namespace quillora {

void InMemorySecretStore::setSecret(const std::optional<std::string>& value,
                                    const std::string& key) {
    // Registered before it is stored, so no reader can get this value from the map before the log
    // knows it.
    if (value) Log::registerSecret(*value);
    std::lock_guard lock(mutex_);
    if (value)
        values_[key] = *value;
    else
        values_.erase(key);
}

std::optional<std::string> InMemorySecretStore::secret(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

} // namespace quillora
