#pragma once

#include "core/Config/UserDefaults.hpp"
#include "core/Privacy/SecretStore.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// The stored configuration of the cloud engines: endpoint and model overrides and the enabled
// list in the user defaults ("engines.baseURL.<id>", "engines.model.<id>", "engines.enabled"),
// credentials in the secret store under the engine identifier.
class EngineConfigStore {
public:
    EngineConfigStore(UserDefaults& defaults, std::shared_ptr<SecretStore> secrets);

    // The stored override trimmed of white space and line breaks; absent when none or blank.
    std::optional<std::string> baseURLOverride(const std::string& engineID) const;
    std::optional<std::string> modelOverride(const std::string& engineID) const;
    // Stores the text trimmed; an absent text removes the override.
    void setBaseURLOverride(const std::optional<std::string>& text, const std::string& engineID);
    void setModelOverride(const std::optional<std::string>& text, const std::string& engineID);

    // Trims the text; absent or then empty removes the stored credential, anything else is
    // stored under the identifier. Throws SecretStoreError when the store could not do it.
    void setAPIKey(const std::optional<std::string>& text, const std::string& engineID);
    // setAPIKey() over `secrets` alone, for a caller that writes from a thread of its own
    // (a keyring may take seconds to answer) and must not hold this object there.
    static void setAPIKey(SecretStore& secrets, const std::optional<std::string>& text,
                          const std::string& engineID);

    // The identifiers of the enabled cloud services (a missing list is empty).
    std::vector<std::string> enabledEngineIDs() const;
    bool isEnabled(const std::string& engineID) const;
    // Adds or removes the identifier; the list stays free of duplicates (its order means
    // nothing). Read-modify-write of one key: callers write from one thread (the main thread).
    void setEnabled(const std::string& engineID, bool enabled);
    // Calls `observer` after every write of the enabled list, by anyone, on the writing
    // thread, for as long as the observation lives.
    [[nodiscard]] UserDefaults::Observation observeEnabled(std::function<void()> observer) const;

    std::shared_ptr<SecretStore> secrets() const { return secrets_; }

private:
    std::optional<std::string> trimmedValue(const std::string& key) const;
    UserDefaults& defaults_;
    std::shared_ptr<SecretStore> secrets_;
};

} // namespace quillora
