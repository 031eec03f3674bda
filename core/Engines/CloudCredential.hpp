#pragma once

#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/Privacy/SecretStore.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillora {

// Returns the credential of one service, read afresh on every call (so a credential saved in
// the settings takes effect with the next request), or absent when none is stored; throws
// SecretStoreError when the keyring could not be read. Callable from any thread.
using CredentialProvider = std::function<std::optional<std::string>()>;

// The credential string of a service: its field values in label order joined with "|",
// unescaped, stored as one secret under the service's identifier.
struct CloudCredential {
    // The fields a settings pane shows: the stored string split at every "|" (empty pieces
    // kept), padded with empty fields up to `fieldCount`; surplus pieces are kept too.
    static std::vector<std::string> fields(const std::optional<std::string>& stored,
                                           std::size_t fieldCount);
    // What a settings pane saves: the fields joined with "|", or the empty text when every
    // piece of that text is empty, as with inputs holding only "|" (which removes the
    // credential).
    static std::string join(const std::vector<std::string>& fields);
    // The provider an engine of `descriptor` gets: the stored string exactly as stored; for a
    // service without credential fields, the stored string when not empty, else "local" (also
    // when the keyring could not be read).
    static CredentialProvider provider(const CloudEngineDescriptor& descriptor,
                                       std::shared_ptr<SecretStore> store);
    // Calls the provider; absent or empty fails with missingKey before anything is sent, and
    // the provider's SecretStoreError passes through.
    static std::string require(const CredentialProvider& provider);
    // Splits a multi-field credential at "|".
    static std::vector<std::string> split(const std::string& credential);
};

} // namespace quillora
