#pragma once

#include <QObject>

#include <string>

namespace quillora {
class AppSettings;
}

namespace quillora::app {

class LocalModelEngines;
class OnboardingWindowController;

// The first start: shows onboarding while it was never finished, and records its outcome
// when it is: the recommended identifier becomes the preferred model, onboarding counts as
// done, the model's background download starts when it was chosen (the local models skip it
// for an installed model or in privacy mode), and the main window opens. A background
// download that fails is only logged.
// The default engine stays as it was. Everything is borrowed for the flow's lifetime.
// Interface thread only.
class OnboardingFlow final : public QObject {
    Q_OBJECT
public:
    OnboardingFlow(AppSettings& settings, OnboardingWindowController& window,
                   LocalModelEngines& localModels, QObject* parent = nullptr);

    // Shows onboarding unless it was finished before.
    void startIfNeeded();
    // What "开始使用" hands over.
    void complete(const std::string& modelID, bool download);

signals:
    void mainWindowRequested();

private:
    AppSettings& settings_;
    OnboardingWindowController& window_;
    LocalModelEngines& localModels_;
};

} // namespace quillora::app
