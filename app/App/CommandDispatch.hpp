#pragma once

#include "app/Platform/StatusItemController.hpp"
#include "core/Hotkeys/HotkeyAction.hpp"

#include <QObject>

namespace quillora {
class TranslationModeSwitch;
}

namespace quillora::app {

class AboutPanel;
class FeatureWindows;
class MainWindowPresenter;
class PermissionChecks;
class PrivacyReport;
class ScreenshotOCR;
class SelectionTranslation;

// What each hot-key action and each tray command does: the one switch from the program's
// entry points (keys, the tray menu, the bus, --command) to the use cases. Everything is
// borrowed for the dispatcher's lifetime. Interface thread only.
class CommandDispatch final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        SelectionTranslation* selection = nullptr;
        MainWindowPresenter* mainWindow = nullptr;
        FeatureWindows* windows = nullptr;
        TranslationModeSwitch* modes = nullptr;
        AboutPanel* about = nullptr;
        PrivacyReport* privacyReport = nullptr;
        PermissionChecks* permissions = nullptr;
        ScreenshotOCR* screenshots = nullptr;
    };

    explicit CommandDispatch(Dependencies dependencies, QObject* parent = nullptr)
        : QObject(parent), deps_(dependencies) {}

    void handle(HotkeyAction action);
    void handle(StatusItemController::Command command);

signals:
    // The translation mode or privacy mode may have changed (the tray icon shows it).
    void modeChanged();

private:
    Dependencies deps_;
};

} // namespace quillora::app
