/*
 * Turns a hot-key action or a tray command into a call on the use case behind it; the dispatcher
 * holds no state beyond its borrowed pointers. Both handlers log the raw name first and then
 * switch on the value. Some entries of the two enumerations end in the same call, so a change to
 * how the main window, the reader or a screenshot translation starts belongs in both switches. The
 * cases that change a mode also emit modeChanged for the listeners.
 */
#include "app/App/CommandDispatch.hpp"

#include "app/App/AboutPanel.hpp"
#include "app/App/FeatureWindows.hpp"
#include "app/App/HelpPage.hpp"
#include "app/App/MainWindowPresenter.hpp"
#include "app/App/PrivacyReport.hpp"
#include "app/App/ScreenshotOCR.hpp"
#include "app/App/SelectionTranslation.hpp"
#include "app/Platform/PermissionsManager.hpp"
#include "core/Logging/Log.hpp"
#include "core/Models/TranslationModeSwitch.hpp"

namespace quillora::app {

// The pointers a case uses must be set beforehand, as they are dereferenced without a test. There
// is no default label: an action without a case would be logged and nothing more.
void CommandDispatch::handle(HotkeyAction action) {
    Log::app().info("快捷键触发：%{public}s", std::string(toRaw(action)));
    switch (action) {
    case HotkeyAction::translateSelection:
        deps_.selection->captureAndTranslate();
        break;
    case HotkeyAction::translateScreenshot:
        deps_.screenshots->startScreenshotTranslation();
        break;
    case HotkeyAction::silentScreenshotOCR:
        // When the answer is no, the capture is not started and the action ends here.
        if (deps_.permissions->ensureScreenRecording())
            deps_.screenshots->startSilentScreenshotOCR();
        break;
    case HotkeyAction::ocrFinderImage:
        deps_.screenshots->startFileImageOCR();
        break;
    case HotkeyAction::imageTranslate:
        deps_.windows->startImageTranslation();
        break;
    case HotkeyAction::translateInput:
        deps_.mainWindow->show();
        break;
    case HotkeyAction::openReader:
        deps_.windows->openReader(std::nullopt, std::nullopt);
        break;
    // Brings the window up; a visible one is shown again, never hidden.
    case HotkeyAction::toggleMainWindow:
        deps_.mainWindow->show();
        break;
    case HotkeyAction::speakSelection:
        deps_.selection->captureAndSpeak();
        break;
    case HotkeyAction::togglePrivacyMode:
        deps_.modes->togglePrivacyMode();
        // Sent after the toggle, so that a directly connected slot already reads the new state.
        emit modeChanged();
        break;
    }
}

void CommandDispatch::handle(StatusItemController::Command command) {
    Log::app().info("菜单命令：%{public}s", std::string(toRaw(command)));
    using C = StatusItemController::Command;
    switch (command) {
    case C::mainWindow:
    case C::input: // the user types in the main window
        deps_.mainWindow->show();
        break;
    case C::translateClipboard:
        deps_.selection->translateClipboard();
        break;
    case C::screenshot:
        deps_.screenshots->startScreenshotTranslation();
        break;
    case C::reader:
        deps_.windows->openReader(std::nullopt, std::nullopt);
        break;
    case C::history:
        deps_.windows->openHistory();
        break;
    case C::vocabulary:
        deps_.windows->openVocabulary();
        break;
    case C::modelMarket:
        deps_.windows->openModelMarket();
        break;
    case C::settings:
        deps_.windows->openSettings();
        break;
    case C::about:
        deps_.about->show();
        break;
    case C::setModeFast:
        // The signal follows even when the chosen mode is the current one, since nothing here
        // compares the two; listeners must bear a repeat.
        deps_.modes->applyTranslationMode(TranslationMode::fast);
        emit modeChanged();
        break;
    case C::setModePrivacy:
        deps_.modes->applyTranslationMode(TranslationMode::privacy);
        emit modeChanged();
        break;
    case C::setModePro:
        deps_.modes->applyTranslationMode(TranslationMode::pro);
        emit modeChanged();
        break;
    case C::privacyReport:
        deps_.privacyReport->show();
        break;
    case C::help:
        // The one command that takes nothing from deps_.
        HelpPage::open();
        break;
    }
}

} // namespace quillora::app
