/*
 * Collects the identifiers of the services that may hold a credential, then reads each credential,
 * trims it and stores it again. Failures are caught one by one, so a single bad item does not stop
 * the rest. A completion flag in the defaults is set only when no item counted against the pass;
 * until then every call repeats the whole loop.
 */
#include "app/Platform/KeychainMigration.hpp"

#include "core/Base/UnicodeText.hpp"
#include "core/Config/EngineConfigStore.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/Engines/Auxiliary/AuxServiceCatalog.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "core/Logging/Log.hpp"
#include "core/Privacy/SecretStore.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quillora::app {

bool KeychainMigration::runIfNeeded(UserDefaults& defaults, SecretStore& secrets,
                                    const EngineConfigStore& engines) {
    if (defaults.boolValue(flagKey)) return true;
    std::vector<std::string> ids;
    for (const CloudEngineDescriptor& d : CloudEngineCatalog::all())
        if (!d.keyFieldLabels.empty()) ids.push_back(d.id);
    for (const AuxServiceDescriptor& d : AuxServiceCatalog::ocr())
        ids.push_back(d.id);
    for (const AuxServiceDescriptor& d : AuxServiceCatalog::tts())
        ids.push_back(d.id);
    const std::vector<std::string> enabled = engines.enabledEngineIDs();

    bool complete = true;
    for (const std::string& id : ids) {
        std::optional<std::string> stored;
        try {
            stored = secrets.secret(id);
        } catch (const std::exception&) {
            stored.reset(); // unreadable now: counted below like a missing one
        }
        if (stored && !stored->empty()) {
            // A value of nothing but spaces trims to an empty string and is passed on as absent,
            // which removes the item; that alone does not make the pass incomplete.
            const std::string trimmed = unicode::trimmed(*stored);
            try {
                // Written in place: the store replaces the item, never deleting it first.
                secrets.setSecret(trimmed.empty() ? std::nullopt : std::optional(trimmed), id);
            } catch (const std::exception&) {
                complete = false; // the old value is still there; try again next start
            }
            continue;
        }
        // Absent, empty and unreadable credentials all end here: an enabled service holds the flag
        // back, a disabled one is ignored.
        if (std::find(enabled.begin(), enabled.end(), id) != enabled.end()) complete = false;
    }
    if (!complete) return false;
    defaults.set(DefaultsValue(true), flagKey);
    Log::privacy().notice("密钥环中的云服务凭据已整理（一次性迁移完成）");
    return true;
}

} // namespace quillora::app
