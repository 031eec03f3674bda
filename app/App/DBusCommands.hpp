#pragma once

#include "core/Logging/Log.hpp"

#include "app/App/AutomationTranslator.hpp"
#include "app/App/BusIntake.hpp"
#include "app/Platform/StatusItemController.hpp"
#include "core/Hotkeys/HotkeyAction.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillora::app {

// Every tray-menu command and every hot-key action as a method of its own on the program's
// session-bus object, so that they work without a tray host (bare X, stock GNOME) and can be
// bound in the desktop's own shortcut settings (Wayland, where our key grabs cannot work):
//   gdbus call --session --dest org.quillora.Quillora --object-path /org/quillora/Quillora
//     --method org.quillora.Quillora.Commands.TranslateClipboard
// A method's name is the command's or action's name with a capital first letter. Only the
// user's own session bus reaches them.
//
// The methods run on the bus intake thread (BusIntake): a call is checked there and, when it
// needs the program, handed to the interface thread within the intake's budget; there its
// handler runs and the call is answered at once (a window it opens does not hold up the
// reply). Beyond the budget a call is answered with the busy error without waiting. The
// handlers are set and run on the interface thread only.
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
    // Too many translations, or too much waiting for the program, at once; the call may be
    // repeated later. Any method may answer it.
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
    // Another limit for the calls from now on (tests). Interface thread.
    void setTranslateTextLimit(std::chrono::milliseconds limit) {
        served_->translateTextLimit = limit;
    }

    // `parent` is the exported object; the adaptor must exist before it is registered.
    // `intake` is borrowed and outlives the adaptor.
    DBusCommands(QObject* parent, BusIntake& intake);
    // Calls before the handlers are set (during start-up) are dropped with a log line.
    // Interface thread.
    void setHandlers(Handlers handlers) { served_->handlers = std::move(handlers); }

    // The method name of a command or action, and back.
    static QString methodName(std::string_view rawName);
    static std::optional<StatusItemController::Command> commandNamed(std::string_view rawName);
    static std::optional<HotkeyAction> hotkeyNamed(std::string_view rawName);

public slots:
    // The tray menu.
    void MainWindow(const QDBusMessage& call) {
        run(StatusItemController::Command::mainWindow, call);
    }
    void TranslateClipboard(const QDBusMessage& call) {
        run(StatusItemController::Command::translateClipboard, call);
    }
    void Screenshot(const QDBusMessage& call) {
        run(StatusItemController::Command::screenshot, call);
    }
    void Input(const QDBusMessage& call) { run(StatusItemController::Command::input, call); }
    void Reader(const QDBusMessage& call) { run(StatusItemController::Command::reader, call); }
    void History(const QDBusMessage& call) { run(StatusItemController::Command::history, call); }
    void Vocabulary(const QDBusMessage& call) {
        run(StatusItemController::Command::vocabulary, call);
    }
    void ModelMarket(const QDBusMessage& call) {
        run(StatusItemController::Command::modelMarket, call);
    }
    void Settings(const QDBusMessage& call) { run(StatusItemController::Command::settings, call); }
    void About(const QDBusMessage& call) { run(StatusItemController::Command::about, call); }
    void SetModeFast(const QDBusMessage& call) {
        run(StatusItemController::Command::setModeFast, call);
    }
    void SetModePrivacy(const QDBusMessage& call) {
        run(StatusItemController::Command::setModePrivacy, call);
    }
    void SetModePro(const QDBusMessage& call) {
        run(StatusItemController::Command::setModePro, call);
    }
    void PrivacyReport(const QDBusMessage& call) {
        run(StatusItemController::Command::privacyReport, call);
    }
    void Help(const QDBusMessage& call) { run(StatusItemController::Command::help, call); }
    // The menu's last item.
    void Quit(const QDBusMessage& call);
    // The hot keys.
    void TranslateSelection(const QDBusMessage& call) {
        run(HotkeyAction::translateSelection, call);
    }
    void TranslateScreenshot(const QDBusMessage& call) {
        run(HotkeyAction::translateScreenshot, call);
    }
    void SilentScreenshotOCR(const QDBusMessage& call) {
        run(HotkeyAction::silentScreenshotOCR, call);
    }
    void OcrFinderImage(const QDBusMessage& call) { run(HotkeyAction::ocrFinderImage, call); }
    void ImageTranslate(const QDBusMessage& call) { run(HotkeyAction::imageTranslate, call); }
    void TranslateInput(const QDBusMessage& call) { run(HotkeyAction::translateInput, call); }
    void OpenReader(const QDBusMessage& call) { run(HotkeyAction::openReader, call); }
    void ToggleMainWindow(const QDBusMessage& call) { run(HotkeyAction::toggleMainWindow, call); }
    void SpeakSelection(const QDBusMessage& call) { run(HotkeyAction::speakSelection, call); }
    void TogglePrivacyMode(const QDBusMessage& call) { run(HotkeyAction::togglePrivacyMode, call); }

    // Translates `text` without showing anything and answers (translation, engineLabel,
    // isLocal) once it is done; the interface thread keeps serving meanwhile. A text over
    // the cap is refused on the intake thread, without waiting for the interface.
    // `targetLanguage` is a raw value of IntentTargetLanguage ("default", "zh-Hans", ...),
    // `engine` one of IntentEngine ("appDefault", "localFast", "localLLM", "dictionary");
    // another value is an InvalidArgument error, a failed translation a TranslationFailed
    // error carrying the message the user reads. Like a translation typed into the program,
    // it uses the settings and writes the history.
    //   gdbus call --session --dest org.quillora.Quillora --object-path /org/quillora/Quillora
    //     --method org.quillora.Quillora.Commands.TranslateText "Hello" "es" "localFast"
    // The answer is sent by hand once it is known; the output arguments name it for the
    // bus's description of the method and are not used otherwise.
    void TranslateText(const QString& text, const QString& targetLanguage, const QString& engine,
                       const QDBusMessage& message, QString& translation, QString& engineLabel,
                       bool& isLocal);

private:
    // What the interface thread keeps: only it reads or writes this. Shared with the work
    // handed to it, which may run after the adaptor is gone.
    struct Served {
        Handlers handlers;
        std::chrono::milliseconds translateTextLimit{translateTextLimitSeconds * 1000};
    };

    void run(StatusItemController::Command command, const QDBusMessage& call);
    void run(HotkeyAction action, const QDBusMessage& call);
    // Hands the command `name` to the interface thread, which logs it and runs `work` (false:
    // its handler is not set yet, during start-up), then answers `call` with an empty reply;
    // beyond the intake's budget `call` is answered busy at once.
    void serve(const QDBusMessage& call, std::string name, std::function<bool(Served&)> work);
    static void translateOnInterface(Served& served, const QDBusMessage& message, std::string text,
                                     std::optional<std::string> target,
                                     std::optional<std::string> engineID);

    BusIntake& intake_;
    std::shared_ptr<Served> served_ = std::make_shared<Served>();
};

} // namespace quillora::app
