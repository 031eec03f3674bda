#pragma once

#include "core/LLM/ModelSpec.hpp"

#include <string>
#include <vector>

namespace quillora {
class NotificationHub;
class UserDefaults;
} // namespace quillora

namespace quillora::app {

class ModelDownloadManager;

// The local models the user installed, as a set of model identifiers under "models.installed"
// in the user defaults, and which of them are usable now: marked and complete on disk as the
// download manager judges it. Every mark and removal posts "qx.localModelsDidChange" (also
// when nothing changed), so that lists of local models refresh. No in-memory copy: each call
// reads the stored array, so a restart sees the same set. Main thread only; no lock.
class ModelInstallStore {
public:
    static constexpr const char* key = "models.installed";

    // All three are borrowed and must outlive the store.
    ModelInstallStore(UserDefaults& defaults, ModelDownloadManager& downloads,
                      NotificationHub& notifications);

    // Adds the identifier to the stored set, then posts the notification.
    void markInstalled(const std::string& id);
    // Removes the identifier; for a catalogue model also deletes its files; then posts.
    void remove(const std::string& id);
    // Marked, a catalogue model, and ready on disk.
    bool isInstalled(const std::string& id) const;
    // The catalogue models, in catalogue order, that are marked and ready on disk.
    std::vector<ModelSpec> installedReadyModels() const;

private:
    std::vector<std::string> storedIDs() const;
    void store(const std::vector<std::string>& ids);

    UserDefaults& defaults_;
    ModelDownloadManager& downloads_;
    NotificationHub& notifications_;
};

} // namespace quillora::app
