#pragma once

#include "core/Privacy/SecretStore.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quillora::platform {

// The user's credentials in the system keyring, through the Secret Service D-Bus API
// (gnome-keyring, KeePassXC, KWallet's bridge). One item per key in the default collection,
// matched on exactly two attributes, "service" (this store's service name) and "account" (the
// key), so an item another tool stored with those two attributes is the same item. The item's
// secret is the value's UTF-8 bytes, content type text/plain.
//
// It never prompts and never waits long: a locked default collection is not unlocked, a missing
// one is not created, and every call to the service is cancelled after `timeout`. There is no
// fallback to any other storage.
//
// Holds no mutable state (each operation opens and closes its own connection to the service),
// so it may be used from any thread.
class KeychainSecretStore final : public SecretStore {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    // Keeps the service name ("com.quillora.app" in the application); touches nothing yet.
    explicit KeychainSecretStore(std::string service,
                                 std::chrono::milliseconds timeout = defaultTimeout);

    const std::string& service() const { return service_; }

    // A value replaces the key's item in place (the old value stays readable if that fails);
    // an absent value deletes the key's items. Throws SecretStoreError (unavailable, locked,
    // writeFailed) after one error line on Log::privacy().
    void setSecret(const std::optional<std::string>& value, const std::string& key) override;
    // The stored value; absent when there is none or the stored bytes are not UTF-8. Throws
    // SecretStoreError (unavailable, locked, readFailed) when the keyring is unavailable or
    // locked, does not answer in time or fails the read; nothing is logged.
    std::optional<std::string> readSecret(const std::string& key) override;
    // readSecret(), with a keyring that could not be read taken as holding nothing: only for
    // callers to whom both mean the same (the engines read with readSecret, so that a keyring
    // that does not answer is not told as a missing key).
    std::optional<std::string> secret(const std::string& key) override;

    // Called, on the thread of the operation, the first time an operation finds no Secret
    // Service to talk to (no session bus, no provider on it, or no default collection), with a
    // Chinese sentence saying what is missing and how to get it. Installing a handler re-arms
    // the notice, so the handler that shows it to the user hears it even when an earlier
    // failure was already reported. An empty handler restores the default, which writes the
    // sentence once to Log::privacy() at error level.
    static void setUnavailableHandler(std::function<void(const std::string& message)> handler);

private:
    const std::string service_;
    const std::chrono::milliseconds timeout_;
};

} // namespace quillora::platform
