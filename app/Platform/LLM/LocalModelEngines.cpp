/*
 * Chooses one installed model and hands it to the registered backend, either to build an engine or
 * to load it early. Both paths share the same choice and the same folder, the models directory
 * plus the model's id, so a preload concerns the model an engine would be built on. Background
 * downloads feed that choice through the install store, which is marked when one succeeds.
 */
#include "app/Platform/LLM/LocalModelEngines.hpp"
#include "core/Engines/EngineIDs.hpp"

#include "app/Platform/LLM/ModelDownloadManager.hpp"
#include "app/Platform/LLM/ModelInstallStore.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/LocalLLMEngine.hpp"
#include "core/LLM/LocalLLMBackend.hpp"
#include "core/LLM/ModelCatalog.hpp"
#include "core/Logging/Log.hpp"

namespace quillora::app {

LocalModelEngines::LocalModelEngines(const AppSettings& settings, ModelInstallStore& installs,
                                     ModelDownloadManager* downloads)
    : settings_(settings), installs_(installs),
      downloads_(downloads ? *downloads : ModelDownloadManager::shared()) {}

std::optional<ModelSpec> LocalModelEngines::preferredReadyModel() const {
    auto preferred = ModelCatalog::model(settings_.preferredLocalModelID());
    if (preferred && installs_.isInstalled(preferred->id)) return preferred;
    auto ready = installs_.installedReadyModels();
    if (ready.empty()) return std::nullopt;
    return ready.front();
}

std::shared_ptr<const LocalLLMEngine> LocalModelEngines::engine() {
    auto backend = LocalLLMBackendRegistry::shared().current();
    if (!backend) return nullptr;
    auto model = preferredReadyModel();
    if (!model) return nullptr;
    // Checked after the backend and the model, so a cached engine is not handed out once either is
    // gone.
    if (cached_ && cached_->first == model->id) return cached_->second;
    auto generator = backend->makeGenerator(downloads_.modelsDirectory() / model->id, model->id);
    // A failure is not cached, so the next call tries again.
    if (!generator) return nullptr;
    auto made = std::make_shared<const LocalLLMEngine>(EngineIDs::localLLM,
                                                       "本地大模型 · " + model->name, generator);
    // Replaces the former pair; a caller still holding the previous engine keeps it alive through
    // its own shared_ptr.
    cached_.emplace(model->id, made);
    return made;
}

void LocalModelEngines::preheatIfDefault() const {
    if (settings_.defaultEngineID() != EngineIDs::localLLM) return;
    auto backend = LocalLLMBackendRegistry::shared().current();
    if (!backend) return;
    auto model = preferredReadyModel();
    if (!model) return;
    backend->preload(downloads_.modelsDirectory() / model->id, model->id);
    Log::app().info("默认引擎为本地大模型，已触发启动预热：%{public}s", model->id);
}

void LocalModelEngines::startBackgroundDownloadIfNeeded(const std::string& modelID) {
    auto model = ModelCatalog::model(modelID);
    if (!model) return;
    if (installs_.isInstalled(modelID)) return;
    if (settings_.privacyMode()) return;
    ModelInstallStore* installs = &installs_;
    // The download can outlive this object, so its callback does not capture this. The token
    // expires when alive_ is destroyed, and the store pointer is used only while the token lives,
    // within the time the store is borrowed for.
    std::weak_ptr<int> alive = alive_;
    downloads_.download(
        *model, [](const ModelDownloadManager::Progress&) {},
        [installs, alive, modelID](const ModelDownloadManager::Outcome& outcome) {
            if (outcome.succeeded()) {
                if (!alive.expired()) installs->markInstalled(modelID);
                Log::app().info("推荐模型后台下载完成");
            } else {
                Log::app().notice("推荐模型后台下载未完成：%{public}s", outcome.errorMessage);
            }
        });
}

} // namespace quillora::app
