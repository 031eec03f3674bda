#pragma once

#include "core/Logging/Log.hpp"

#include "app/App/AutomationTranslator.hpp"
#include "app/App/BusIntake.hpp"
#include "app/Platform/StatusItemController.hpp"
#include "core/Base/OneWaiting.hpp"
#include "core/Hotkeys/HotkeyAction.hpp"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>

#include <array>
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
// reply). Beyond the budget a call is answered with the busy error without waiting. A call
// whose arguments do not match its method is answered InvalidArgs there and never queued, so
// a queued command holds no body. A command that opens something (a window, a selection, a
// capture) merges into one of its kind still waiting; a quit goes ahead of everything waiting.
// The handlers are set and run on the interface thread only.
class DBusCommands final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quillora.Quillora.Commands")
    // What the bus shows of the interface (the slots below take the call alone, so the
    // toolkit cannot describe their arguments itself).
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.quillora.Quillora.Commands\">\n"
                "    <method name=\"MainWindow\"/>\n"
                "    <method name=\"TranslateClipboard\"/>\n"
                "    <method name=\"Screenshot\"/>\n"
                "    <method name=\"Input\"/>\n"
                "    <method name=\"Reader\"/>\n"
                "    <method name=\"History\"/>\n"
                "    <method name=\"Vocabulary\"/>\n"
                "    <method name=\"ModelMarket\"/>\n"
                "    <method name=\"Settings\"/>\n"
                "    <method name=\"About\"/>\n"
                "    <method name=\"SetModeFast\"/>\n"
                "    <method name=\"SetModePrivacy\"/>\n"
                "    <method name=\"SetModePro\"/>\n"
                "    <method name=\"PrivacyReport\"/>\n"
                "    <method name=\"Help\"/>\n"
                "    <method name=\"Quit\"/>\n"
                "    <method name=\"TranslateSelection\"/>\n"
                "    <method name=\"TranslateScreenshot\"/>\n"
                "    <method name=\"SilentScreenshotOCR\"/>\n"
                "    <method name=\"OcrFinderImage\"/>\n"
                "    <method name=\"ImageTranslate\"/>\n"
                "    <method name=\"TranslateInput\"/>\n"
                "    <method name=\"OpenReader\"/>\n"
                "    <method name=\"ToggleMainWindow\"/>\n"
                "    <method name=\"SpeakSelection\"/>\n"
                "    <method name=\"TogglePrivacyMode\"/>\n"
                "    <method name=\"TranslateText\">\n"
                "      <arg direction=\"in\" type=\"s\" name=\"text\"/>\n"
                "      <arg direction=\"in\" type=\"s\" name=\"targetLanguage\"/>\n"
                "      <arg direction=\"in\" type=\"s\" name=\"engine\"/>\n"
                "      <arg direction=\"out\" type=\"s\" name=\"translation\"/>\n"
                "    </method>\n"
                "  </interface>\n")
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
    // The program is quitting: a call that waited for it, or came after the quit, is not
    // carried out. Any method may answer it.
    static constexpr const char* quittingError = "org.quillora.Quillora.Error.Quitting";
    // The bus's own error for a call whose arguments do not match its method.
    static constexpr const char* invalidArgsError = "org.freedesktop.DBus.Error.InvalidArgs";
    // Answers `call` with InvalidArgs, and true, when its arguments are not `signature`
    // (D-Bus type codes: "" for none, "sss", "as"). Any thread.
    static bool refuseUnlessSignature(const QDBusMessage& call, const char* signature);
    // Answers `call` with the quitting error. Any thread.
    static void refuseAsQuitting(const QDBusMessage& call);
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

    // What waits for the interface thread now, in bytes (tests, the flood bench). Any thread.
    std::size_t waitingBytes() const { return intake_.waitingBytes(); }
    // Whether a quit has been asked for (BusIntake::quitting). Any thread.
    bool quitting() const { return intake_.quitting(); }

    // The method name of a command or action, and back.
    static QString methodName(std::string_view rawName);
    static std::optional<StatusItemController::Command> commandNamed(std::string_view rawName);
    static std::optional<HotkeyAction> hotkeyNamed(std::string_view rawName);

public slots:
    // Every method takes the call alone, whatever it carries, so that a call whose arguments
    // do not match the method is answered here (InvalidArgs) instead of being served: the
    // toolkit hands any signature to a slot whose only parameter is the message. What each
    // method takes is in the description above.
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
    // The menu's last item. Carried out ahead of every call still waiting for the interface.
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

    // TranslateText(text, targetLanguage, engine) → translation: translates `text` without
    // showing anything and answers with the translation once it is done; the interface thread
    // keeps serving meanwhile. A text over the cap is refused on the intake thread, without
    // waiting for the interface. `targetLanguage` is a raw value of IntentTargetLanguage
    // ("default", "zh-Hans", ...), `engine` one of IntentEngine ("appDefault", "localFast",
    // "localLLM", "dictionary"); another value is an InvalidArgument error, a failed
    // translation a TranslationFailed error carrying the message the user reads. Like a
    // translation typed into the program, it uses the settings and writes the history.
    //   gdbus call --session --dest org.quillora.Quillora --object-path /org/quillora/Quillora
    //     --method org.quillora.Quillora.Commands.TranslateText "Hello" "es" "localFast"
    void TranslateText(const QDBusMessage& call);

private:
    // What the interface thread keeps: only it reads or writes this. Shared with the work
    // handed to it, which may run after the adaptor is gone.
    struct Served {
        Handlers handlers;
        std::chrono::milliseconds translateTextLimit{translateTextLimitSeconds * 1000};
    };
    // One slot per command that opens something (a window, a selection, a capture): while
    // one such command waits for the interface thread, another is merged into it (requested
    // on the intake thread). Shared with the work.
    using Waiting =
        std::array<OneWaiting, StatusItemController::allCommands.size() + allHotkeyActions.size()>;

    void run(StatusItemController::Command command, const QDBusMessage& call);
    void run(HotkeyAction action, const QDBusMessage& call);
    // Hands the command `name` to the interface thread, which logs it and runs `work` (false:
    // its handler is not set yet, during start-up), then answers `call` with an empty reply;
    // beyond the intake's budget `call` is answered busy at once. With a `merge` slot, a call
    // that finds one of its kind still waiting is answered at once and runs no work of its own.
    void serve(const QDBusMessage& call, std::string name, std::optional<std::size_t> merge,
               std::function<bool(Served&)> work);
    static void translateOnInterface(Served& served, const QDBusMessage& message, std::string text,
                                     std::optional<std::string> target,
                                     std::optional<std::string> engineID);

    BusIntake& intake_;
    std::shared_ptr<Served> served_ = std::make_shared<Served>();
    std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
};

} // namespace quillora::app
