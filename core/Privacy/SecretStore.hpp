#pragma once

#include "core/Errors/DomainError.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillora {

// A failed write or read of the secret store. A failed write means the credential the user
// typed was not saved, and the caller must say so rather than show it as saved; a failed read
// means the stored value is unknown, which the caller must never take for "none stored". The
// message is a whole sentence for the user that says what was not done and why.
class SecretStoreError : public DomainError {
public:
    enum class Kind { unavailable, locked, writeFailed, readFailed };
    static constexpr const char* domainName = "Quillora.SecretStore";

    SecretStoreError(Kind kind, std::string message, long code = 0)
        : DomainError(domainName, code, std::move(message)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Where the user's credentials live. One entry per key name.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Stores `value` under `key`; an absent value deletes the entry (deleting a missing entry
    // is no error). An empty string is a value. Throws SecretStoreError when the value could
    // not be stored or deleted; the previous value is then still in place.
    virtual void setSecret(const std::optional<std::string>& value, const std::string& key) = 0;
    // The stored value, or absent when there is none or it cannot be read.
    virtual std::optional<std::string> secret(const std::string& key) = 0;
    // The stored value, or absent when there is none. Throws SecretStoreError when the store
    // could not be read (unavailable, locked, no answer in time): the value is then unknown.
    // A store that cannot fail to read keeps this default.
    virtual std::optional<std::string> readSecret(const std::string& key) { return secret(key); }
};

// Secrets in memory only, for callers that must not touch the user's keyring.
class InMemorySecretStore final : public SecretStore {
public:
    void setSecret(const std::optional<std::string>& value, const std::string& key) override;
    std::optional<std::string> secret(const std::string& key) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

} // namespace quillora
