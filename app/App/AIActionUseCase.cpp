/*
 * Turns an action's engine binding into an engine, wraps that engine in a view model and hands the
 * result to the floating panel. show() calls makeViewModel(), which calls engineForAction(). A
 * null at either stage ends the run quietly, because the step that failed has already invoked the
 * settings or model market callback, if one was set.
 */
#include "app/App/AIActionUseCase.hpp"

#include "app/App/ResultPanelPresenter.hpp"
#include "app/App/ViewModelFactory.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/LocalLLMEngine.hpp"
#include "core/Logging/Log.hpp"

namespace quillora::app {

AIActionUseCase::AIActionUseCase(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

EnginePtr AIActionUseCase::chatEngineOrOpenSettings() {
    if (EnginePtr engine = deps_.viewModels->chatEngineForActions()) return engine;
    Log::app().info("AI 动作需云端大模型：未启用对话类云端服务，打开设置");
    if (deps_.openSettings) deps_.openSettings();
    return nullptr;
}

EnginePtr AIActionUseCase::engineForAction(const AIAction& action) {
    switch (action.engineBinding) {
    case AIAction::EngineBinding::auto_:
        // A ready local model wins, so under auto_ the cloud is consulted only when localModel()
        // returns null.
        if (auto local = deps_.viewModels->localModel()) return local;
        return chatEngineOrOpenSettings();
    case AIAction::EngineBinding::localLLM:
        if (auto local = deps_.viewModels->localModel()) return local;
        Log::app().notice("AI 动作需本地大模型：未就绪，引导去模型市场");
        if (deps_.openModelMarket) deps_.openModelMarket();
        return nullptr;
    case AIAction::EngineBinding::cloud:
        return chatEngineOrOpenSettings();
    }
    // Reached only when engineBinding holds a value outside the three cases; unlike the other null
    // returns, this one opens nothing.
    return nullptr;
}

std::unique_ptr<TranslationViewModel> AIActionUseCase::makeViewModel(const AIAction& action,
                                                                     const std::string& text,
                                                                     const std::string& source,
                                                                     const std::string& target) {
    EnginePtr engine = engineForAction(action);
    if (!engine) return nullptr;
    return deps_.viewModels->makeAIActionViewModel(action, std::move(engine), text, source, target);
}

void AIActionUseCase::show(const AIAction& action, const std::string& text) {
    auto viewModel = makeViewModel(action, text, deps_.settings->sourceLanguage(),
                                   deps_.settings->targetLanguage());
    if (!viewModel) return;
    // Only this step moves the view model away, so the null check has to come before it.
    deps_.resultPanel->present(std::move(viewModel), text, {std::nullopt, false, false});
}

} // namespace quillora::app
