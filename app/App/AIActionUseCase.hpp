#pragma once

#include "core/Actions/AIAction.hpp"
#include "core/Engines/TranslationEngine.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace quillora {
class AppSettings;
}

namespace quillora::app {

class ResultPanelPresenter;
class TranslationViewModel;
class ViewModelFactory;

// Running an AI action over a text: the engine its binding asks for, the view model of its
// result, and the result card in the floating panel. The main window shows the same view
// model in its single action slot.
//
// An action only ever reaches a language model: the local model or a chat-model cloud
// service (AIActionEngineRule). When none can run it the user is sent where one is set up
// (the model market for an action bound to the local model, the settings otherwise) and
// nothing runs. Everything is borrowed for the use case's lifetime. Interface thread only.
class AIActionUseCase final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        AppSettings* settings = nullptr;
        ViewModelFactory* viewModels = nullptr;
        ResultPanelPresenter* resultPanel = nullptr;
        std::function<void()> openSettings;
        std::function<void()> openModelMarket;
    };

    explicit AIActionUseCase(Dependencies dependencies, QObject* parent = nullptr);

    // By binding: `auto` the ready local model, else the first enabled chat service; `localLLM`
    // the local model or (logged) the model market; `cloud` the first enabled chat service.
    // Without a chat service the settings open. Null when nothing can run the action.
    EnginePtr engineForAction(const AIAction& action);

    // The result's view model for `text` in the given languages; null (with the model market
    // or the settings opened) when no engine can run the action.
    std::unique_ptr<TranslationViewModel> makeViewModel(const AIAction& action,
                                                        const std::string& text,
                                                        const std::string& source,
                                                        const std::string& target);

    // The result card of the action over `text`, in the languages of the settings, beside the
    // pointer in the floating panel (no switch to the main window). Shows nothing when no
    // engine can run it.
    void show(const AIAction& action, const std::string& text);

private:
    EnginePtr chatEngineOrOpenSettings();

    Dependencies deps_;
};

} // namespace quillora::app
