#include "app/App/OnboardingFlow.hpp"

#include "app/Platform/LLM/LocalModelEngines.hpp"
#include "app/UI/Onboarding/OnboardingWindowController.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Logging/Log.hpp"

namespace quillora::app {

OnboardingFlow::OnboardingFlow(AppSettings& settings, OnboardingWindowController& window,
                               LocalModelEngines& localModels, QObject* parent)
    : QObject(parent), settings_(settings), window_(window), localModels_(localModels) {
    connect(&window_, &OnboardingWindowController::finished, this, &OnboardingFlow::complete);
}

void OnboardingFlow::startIfNeeded() {
    if (settings_.hasCompletedOnboarding()) return;
    window_.show();
}

void OnboardingFlow::complete(const std::string& modelID, bool download) {
    // Stored as given, "local.fast" too: the preferred ready model falls back to the first
    // ready one for a name that is no catalogue model.
    settings_.setPreferredLocalModelID(modelID);
    settings_.setHasCompletedOnboarding(true);
    Log::app().info("首启引导完成，推荐模型=%{public}s，立即下载=%{bool,public}d", modelID,
                    download);
    if (download) localModels_.startBackgroundDownloadIfNeeded(modelID);
    emit mainWindowRequested();
}

} // namespace quillora::app
