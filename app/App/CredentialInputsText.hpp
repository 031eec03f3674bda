#pragma once

#include "core/Base/UnicodeText.hpp"
#include "core/Config/EngineConfigStore.hpp"
#include "core/Engines/CloudCredential.hpp"
#include "core/Privacy/SecretStore.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quillora::app {

// Whether a pane's credential fields hold no value at all: nothing in them but white space
// and "|" separators. Such inputs store no credential: a stored one is removed.
inline bool holdsNoCredential(const std::vector<std::string>& fields) {
    for (const std::string& field : fields)
        for (const std::string& piece : CloudCredential::split(field))
            if (!unicode::trimmed(piece).empty()) return false;
    return true;
}

// What a verify button does first: stores the credential of `fields` under `id` (trimmed;
// inputs holding none remove the stored one, where trimming would leave bare "|" behind),
// then reads back what the store holds now, the value the test is to prove. Absent `fields`
// (a pane that shows no credential, or could not read it) leave the stored credential as it
// is: only read. A service without credential fields (the local server) is tested with none,
// whatever the keyring holds: it is not asked at all, so a keyring that cannot be read does not
// keep the service from being verified. Blocking, any thread: a keyring may take seconds to
// answer, so the panes run it on a thread of their own. Throws SecretStoreError when the store
// refused (the old credential is then still in place and nothing is read) or could not be read
// back.
inline std::optional<std::string>
storeCredential(SecretStore& secrets, const std::optional<std::vector<std::string>>& fields,
                const std::string& id, bool hasCredentialFields) {
    if (!hasCredentialFields) return std::nullopt;
    if (fields)
        EngineConfigStore::setAPIKey(
            secrets,
            holdsNoCredential(*fields) ? std::nullopt
                                       : std::optional<std::string>(CloudCredential::join(*fields)),
            id);
    return secrets.readSecret(id);
}

} // namespace quillora::app
