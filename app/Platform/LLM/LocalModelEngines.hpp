#pragma once

#include "core/LLM/ModelSpec.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quillora {
class AppSettings;
class LocalLLMEngine;
} // namespace quillora

namespace quillora::app {

class ModelDownloadManager;
class ModelInstallStore;

// The local model as the rest of the program meets it: which installed model is used, the one
// engine over it (made again only when that model changes), the start-up preheat and the
// recommended model's background download. Borrows the settings and the install store for its
// lifetime. Interface thread only.
class LocalModelEngines final {
public:
    // `downloads` fetches the background download (the process's manager unless a test gives
    // its own); all three are borrowed.
    LocalModelEngines(const AppSettings& settings, ModelInstallStore& installs,
                      ModelDownloadManager* downloads = nullptr);

    // The preferred local model when it is installed and ready, else the first ready one.
    std::optional<ModelSpec> preferredReadyModel() const;
    // Absent without a backend or a ready model.
    std::shared_ptr<const LocalLLMEngine> engine();
    // Loads the preferred ready model ahead of use when the local model is the default engine.
    void preheatIfDefault() const;
    // Downloads the catalogue model `modelID` in the background unless it is installed or
    // privacy mode is on; marks it installed when done. A failure is only logged.
    void startBackgroundDownloadIfNeeded(const std::string& modelID);

private:
    const AppSettings& settings_;
    ModelInstallStore& installs_;
    ModelDownloadManager& downloads_;
    std::optional<std::pair<std::string, std::shared_ptr<const LocalLLMEngine>>> cached_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace quillora::app
