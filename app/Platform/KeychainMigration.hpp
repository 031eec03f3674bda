#pragma once

namespace quillora {
class EngineConfigStore;
class SecretStore;
class UserDefaults;
} // namespace quillora

namespace quillora::app {

// The one-time pass over the stored credentials: each one the program knows (the cloud
// services that take a credential, then the OCR and speech services) is trimmed and written
// back in place, or removed when nothing is left. A credential that cannot be read while its
// service is enabled leaves the pass incomplete: the flag stays unset and the pass runs again
// at the next start (having still rewritten what it could). Blocking on the secret store.
struct KeychainMigration {
    static constexpr const char* flagKey = "keychain.rebindStableSigning.v1";

    // True when the pass completed now or earlier.
    static bool runIfNeeded(UserDefaults& defaults, SecretStore& secrets,
                            const EngineConfigStore& engines);
};

} // namespace quillora::app
