/*
 * Keeps the stored list of installed model identifiers and checks it against the catalogue and the
 * files on disk. Both changes follow the same path: read the stored array, alter it as a set,
 * write the whole array back, and post the notification last, so a listener that queries the store
 * in response finds the new state. The queries need a mark as well as complete files, so a
 * finished download without a mark does not count as installed.
 */
#include "app/Platform/LLM/ModelInstallStore.hpp"

#include "app/Platform/LLM/ModelDownloadManager.hpp"
#include "core/Base/NotificationHub.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Config/UserDefaults.hpp"
#include "core/LLM/ModelCatalog.hpp"

#include <algorithm>
#include <set>

namespace quillora::app {

ModelInstallStore::ModelInstallStore(UserDefaults& defaults, ModelDownloadManager& downloads,
                                     NotificationHub& notifications)
    : defaults_(defaults), downloads_(downloads), notifications_(notifications) {}

std::vector<std::string> ModelInstallStore::storedIDs() const {
    // Anything but an array of strings reads as no installed models.
    return defaults_.stringArray(key).value_or(std::vector<std::string>{});
}

void ModelInstallStore::store(const std::vector<std::string>& ids) {
    defaults_.set(DefaultsValue(ids), key);
}

void ModelInstallStore::markInstalled(const std::string& id) {
    // The set drops duplicates and sorts: stored b, a, b plus a new c is written back as a, b, c.
    std::set<std::string> ids;
    for (auto& stored : storedIDs())
        ids.insert(std::move(stored));
    ids.insert(id);
    store(std::vector<std::string>(ids.begin(), ids.end()));
    notifications_.post(localModelsDidChangeNotification);
}

void ModelInstallStore::remove(const std::string& id) {
    std::set<std::string> ids;
    for (auto& stored : storedIDs())
        ids.insert(std::move(stored));
    ids.erase(id);
    store(std::vector<std::string>(ids.begin(), ids.end()));
    // An identifier that the catalogue does not know still loses its mark above, but no files are
    // deleted for it.
    if (const auto model = ModelCatalog::model(id)) downloads_.removeFiles(*model);
    notifications_.post(localModelsDidChangeNotification);
}

bool ModelInstallStore::isInstalled(const std::string& id) const {
    const auto ids = storedIDs();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) return false;
    const auto model = ModelCatalog::model(id);
    return model && downloads_.isModelReady(*model);
}

std::vector<ModelSpec> ModelInstallStore::installedReadyModels() const {
    const auto stored = storedIDs();
    const std::set<std::string> ids(stored.begin(), stored.end());
    std::vector<ModelSpec> ready;
    // Membership first, so that only marked models have their files looked at.
    for (const ModelSpec& model : ModelCatalog::all())
        if (ids.contains(model.id) && downloads_.isModelReady(model)) ready.push_back(model);
    return ready;
}

} // namespace quillora::app
