#pragma once

#include "core/Logging/Log.hpp"

#include "app/App/AutomationTranslator.hpp"
#include "app/Platform/StatusItemController.hpp"
#include "core/Hotkeys/HotkeyAction.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::app {

// Every tray-menu command and every hot-key action as a method of its own on the program's
// session-bus object, so that they work without a tray host (bare X, stock GNOME) and can be
// bound in the desktop's own shortcut settings (Wayland, where our key grabs cannot work):
//   gdbus call --session --dest org.quillora.Quillora --object-path /org/quillora/Quillora
//     --method org.quillora.Quillora.Commands.TranslateClipboard
// A method's name is the command's or action's name with a capital first letter. The calls
// arrive on the interface thread; each returns at once (a window it opens does not hold up
// the reply). Only the user's own session bus reaches them.
class DBusCommands final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quillora.Quillora.Commands")
public:
    static constexpr const char* interfaceName = "org.quillora.Quillora.Commands";

    struct Handlers {
        std::function<void(StatusItemController::Command)> onCommand;
        std::function<void(HotkeyAction)> onHotkey;
        std::function<void()> onQuit;
        // Translates a text headless (the automation translator: text, target language or
        // absent, engine identifier or absent) and answers through the completion, on the
        // interface thread.
        // The stop is requested when the caller leaves the bus or stops waiting.
        std::function<void(const std::string&, const std::optional<std::string>&,
                           const std::optional<std::string>&, AutomationTranslator::Completion,
                           std::stop_token)>
            onTranslateText;
    };

    // The errors of TranslateText.
    static constexpr const char* invalidArgumentError =
        "org.quillora.Quillora.Error.InvalidArgument";
    static constexpr const char* translationFailedError =
        "org.quillora.Quillora.Error.TranslationFailed";
    // Too many translations at once; the call may be repeated later.
    static constexpr const char* busyError = "org.quillora.Quillora.Error.Busy";
    // How long a call may wait for its translation (a consent question included) before it
    // ends with an error. Below the bus's default reply time-out (25 s), so that a caller
    // reads the program's own reason and not the bus's "Timeout was reached".
    static constexpr int translateTextLimitSeconds = 20;
    // After the limit, how long the stopped work may take to give its own reason before the
    // call ends with the time-out message.
    static constexpr int translateTextGraceMilliseconds = 1500;
    // The error text of a call that reached its limit.
    static std::string limitReachedMessage(std::chrono::milliseconds limit);
    // Another limit for the calls from now on (tests).
    void setTranslateTextLimit(std::chrono::milliseconds limit) { translateTextLimit_ = limit; }

    // `parent` is the exported object; the adaptor must exist before it is registered.
    explicit DBusCommands(QObject* parent);
    // Calls before the handlers are set (during start-up) are dropped with a log line.
    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

    // The method name of a command or action, and back.
    static QString methodName(std::string_view rawName);
    static std::optional<StatusItemController::Command> commandNamed(std::string_view rawName);
    static std::optional<HotkeyAction> hotkeyNamed(std::string_view rawName);

public slots:
    // The tray menu.
    void MainWindow() { run(StatusItemController::Command::mainWindow); }
    void TranslateClipboard() { run(StatusItemController::Command::translateClipboard); }
    void Screenshot() { run(StatusItemController::Command::screenshot); }
    void Input() { run(StatusItemController::Command::input); }
    void Reader() { run(StatusItemController::Command::reader); }
    void History() { run(StatusItemController::Command::history); }
    void Vocabulary() { run(StatusItemController::Command::vocabulary); }
    void ModelMarket() { run(StatusItemController::Command::modelMarket); }
    void Settings() { run(StatusItemController::Command::settings); }
    void About() { run(StatusItemController::Command::about); }
    void SetModeFast() { run(StatusItemController::Command::setModeFast); }
    void SetModePrivacy() { run(StatusItemController::Command::setModePrivacy); }
    void SetModePro() { run(StatusItemController::Command::setModePro); }
    void PrivacyReport() { run(StatusItemController::Command::privacyReport); }
    void Help() { run(StatusItemController::Command::help); }
    // The menu's last item.
    void Quit();
    // The hot keys.
    void TranslateSelection() { run(HotkeyAction::translateSelection); }
    void TranslateScreenshot() { run(HotkeyAction::translateScreenshot); }
    void SilentScreenshotOCR() { run(HotkeyAction::silentScreenshotOCR); }
    void OcrFinderImage() { run(HotkeyAction::ocrFinderImage); }
    void ImageTranslate() { run(HotkeyAction::imageTranslate); }
    void TranslateInput() { run(HotkeyAction::translateInput); }
    void OpenReader() { run(HotkeyAction::openReader); }
    void ToggleMainWindow() { run(HotkeyAction::toggleMainWindow); }
    void SpeakSelection() { run(HotkeyAction::speakSelection); }
    void TogglePrivacyMode() { run(HotkeyAction::togglePrivacyMode); }

    // Translates `text` without showing anything and answers (translation, engineLabel,
    // isLocal) once it is done; the interface thread keeps serving meanwhile.
    // `targetLanguage` is a raw value of IntentTargetLanguage ("default", "zh-Hans", ...),
    // `engine` one of IntentEngine ("appDefault", "localFast", "localLLM", "dictionary");
    // another value is an InvalidArgument error, a failed translation a TranslationFailed
    // error carrying the message the user reads. Like a translation typed into the program,
    // it uses the settings and writes the history.
    //   gdbus call --session --dest org.quillora.Quillora --object-path /org/quillora/Quillora
    //     --method org.quillora.Quillora.Commands.TranslateText "Hello" "es" "localFast"
    QString TranslateText(const QString& text, const QString& targetLanguage, const QString& engine,
                          const QDBusMessage& message, QString& engineLabel, bool& isLocal);

private:
    void run(StatusItemController::Command command);
    void run(HotkeyAction action);

    Handlers handlers_;
    std::chrono::milliseconds translateTextLimit_{translateTextLimitSeconds * 1000};
};

} // namespace quillora::app
