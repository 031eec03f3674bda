#include "core/Logging/Log.hpp"

#include "app/App/DBusCommands.hpp"

#include "app/App/TranslateTextChoices.hpp"

#include "core/Base/InputLimits.hpp"
#include <QCoreApplication>

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <array>
#include <string>

namespace quillora::app {

namespace {

bool isBusy(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AutomationTranslator::Busy&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Too much already waits for the interface thread: the caller may try again later.
void refuseAsBusy(const QDBusMessage& call) {
    QDBusConnection::sessionBus().send(
        call.createErrorReply(QString::fromLatin1(DBusCommands::busyError),
                              QString::fromStdString(AutomationTranslator::Busy().message())));
}

// Commands that open something (a window, a region selection, a capture): one of them waiting
// for the interface thread stands for any number. The others change a state step by step
// (a mode, the privacy toggle) and run one by one, in order.
bool merges(StatusItemController::Command command) {
    using C = StatusItemController::Command;
    return command != C::setModeFast && command != C::setModePrivacy && command != C::setModePro;
}
bool merges(HotkeyAction action) {
    return action != HotkeyAction::togglePrivacyMode;
}

template <class E, std::size_t N> std::size_t indexIn(const std::array<E, N>& all, E value) {
    return static_cast<std::size_t>(std::find(all.begin(), all.end(), value) - all.begin());
}
} // namespace

DBusCommands::DBusCommands(QObject* parent, BusIntake& intake)
    : QDBusAbstractAdaptor(parent), intake_(intake) {}

QString DBusCommands::methodName(std::string_view rawName) {
    QString name = QString::fromUtf8(rawName.data(), static_cast<qsizetype>(rawName.size()));
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return name;
}

std::optional<StatusItemController::Command> DBusCommands::commandNamed(std::string_view rawName) {
    for (StatusItemController::Command command : StatusItemController::allCommands) {
        if (toRaw(command) == rawName) return command;
    }
    return std::nullopt;
}

std::optional<HotkeyAction> DBusCommands::hotkeyNamed(std::string_view rawName) {
    return hotkeyActionFromRaw(rawName);
}

void DBusCommands::refuseAsQuitting(const QDBusMessage& call) {
    QDBusConnection::sessionBus().send(call.createErrorReply(QString::fromLatin1(quittingError),
                                                             QString::fromUtf8("翎澜正在退出")));
}

bool DBusCommands::refuseUnlessSignature(const QDBusMessage& call, const char* signature) {
    const QString got = call.signature();
    if (got == QLatin1String(signature)) return false;
    call.setDelayedReply(true);
    QDBusConnection::sessionBus().send(
        call.createErrorReply(QString::fromLatin1(invalidArgsError),
                              QStringLiteral("参数不符：%1 应为 (%2)，收到 (%3)")
                                  .arg(call.member(), QLatin1String(signature), got.left(64))));
    return true;
}

void DBusCommands::serve(const QDBusMessage& call, std::string name,
                         std::optional<std::size_t> merge, std::function<bool(Served&)> work) {
    // Answered by hand: after the work has run, or at once when it is refused or merged.
    call.setDelayedReply(true);
    if (intake_.quitting()) {
        refuseAsQuitting(call);
        return;
    }
    if (merge && !(*waiting_)[*merge].request()) {
        // One of its kind has not started yet: it does what this one asks, after this one
        // came.
        Log::app().debug("总线命令已与等待中的同类命令合并：%{public}s", name);
        QDBusConnection::sessionBus().send(call.createReply());
        return;
    }
    // The call has no arguments (checked), so what it holds is the call's own share.
    const bool queued = intake_.toInterface(
        BusIntake::costOf(0),
        [served = served_, waiting = waiting_, merge, call, name, work = std::move(work)] {
            // Cleared before the work runs: a later call asks for a later run.
            if (merge) (*waiting)[*merge].started();
            Log::app().info("总线命令：%{public}s", name);
            if (!work(*served))
                Log::app().notice("总线命令到得太早，程序尚未就绪：%{public}s", name);
            QDBusConnection::sessionBus().send(call.createReply());
        },
        [call] { refuseAsQuitting(call); });
    if (!queued) {
        if (merge) (*waiting_)[*merge].withdraw();
        refuseAsBusy(call);
    }
}

void DBusCommands::run(StatusItemController::Command command, const QDBusMessage& call) {
    if (refuseUnlessSignature(call, "")) return;
    const auto merge =
        merges(command)
            ? std::optional<std::size_t>(indexIn(StatusItemController::allCommands, command))
            : std::nullopt;
    serve(call, std::string(toRaw(command)), merge, [command](Served& served) {
        if (!served.handlers.onCommand) return false;
        served.handlers.onCommand(command);
        return true;
    });
}

void DBusCommands::run(HotkeyAction action, const QDBusMessage& call) {
    if (refuseUnlessSignature(call, "")) return;
    const auto merge = merges(action)
                           ? std::optional<std::size_t>(StatusItemController::allCommands.size() +
                                                        indexIn(allHotkeyActions, action))
                           : std::nullopt;
    serve(call, std::string(toRaw(action)), merge, [action](Served& served) {
        if (!served.handlers.onHotkey) return false;
        served.handlers.onHotkey(action);
        return true;
    });
}

void DBusCommands::Quit(const QDBusMessage& call) {
    if (refuseUnlessSignature(call, "")) return;
    call.setDelayedReply(true);
    // Never refused for a full budget, never behind the calls already waiting: those stand
    // aside (each answered "quitting") and the quit runs as soon as the interface is free.
    intake_.quitAhead([served = served_, call] {
        Log::app().info("总线命令：quit");
        QDBusConnection::sessionBus().send(call.createReply());
        // After the reply has left: the caller should not see the bus name vanish mid-call.
        QTimer::singleShot(0, QCoreApplication::instance(), [handlers = served->handlers] {
            if (handlers.onQuit) {
                handlers.onQuit();
            } else {
                QCoreApplication::quit();
            }
        });
    });
}

std::string DBusCommands::limitReachedMessage(std::chrono::milliseconds limit) {
    const auto seconds = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999))
               .count());
    return "翻译未能在 " + std::to_string(seconds) + " 秒内完成，已停止";
}

void DBusCommands::TranslateText(const QDBusMessage& message) {
    if (refuseUnlessSignature(message, "sss")) return;
    // Every answer, result or error, is sent by hand once it is known (the translation ends
    // later, on the interface thread).
    message.setDelayedReply(true);
    const auto fail = [&message](const char* name, const std::string& why) {
        QDBusConnection::sessionBus().send(
            message.createErrorReply(QString::fromLatin1(name), QString::fromStdString(why)));
    };
    if (intake_.quitting()) {
        refuseAsQuitting(message);
        return;
    }
    const QVariantList arguments = message.arguments();
    const QString text = arguments.value(0).toString();
    const QString targetLanguage = arguments.value(1).toString();
    const QString engine = arguments.value(2).toString();
    // Refused here, as soon as the call has been read: a huge text is never kept, and never
    // waits for the interface thread.
    if (static_cast<std::size_t>(text.size()) > InputLimits::maxOutsideTextBytes) {
        fail(invalidArgumentError, InputLimits::tooLongMessage);
        return;
    }
    std::string utf8 = text.toStdString();
    if (utf8.size() > InputLimits::maxOutsideTextBytes) {
        fail(invalidArgumentError, InputLimits::tooLongMessage);
        return;
    }
    if (targetLanguage.size() > 64 || engine.size() > 64) {
        fail(invalidArgumentError, "未知的目标语言或翻译引擎");
        return;
    }
    const auto target = intentTargetLanguageFromRaw(targetLanguage.toStdString());
    if (!target) {
        fail(invalidArgumentError, "未知的目标语言：" + targetLanguage.toStdString());
        return;
    }
    const auto chosen = intentEngineFromRaw(engine.toStdString());
    if (!chosen) {
        fail(invalidArgumentError, "未知的翻译引擎：" + engine.toStdString());
        return;
    }
    const auto code = describe(*target).value;
    const auto id = describe(*chosen).value;
    // The call kept whole (its body and its text as UTF-16) and the text as handed on.
    const std::size_t cost = BusIntake::costOf(utf8.size());
    const bool queued = intake_.toInterface(
        cost,
        [served = served_, message, utf8 = std::move(utf8),
         code = code ? std::optional<std::string>(*code) : std::nullopt,
         id = id ? std::optional<std::string>(*id) : std::nullopt]() mutable {
            translateOnInterface(*served, message, std::move(utf8), std::move(code), std::move(id));
        },
        [message] { refuseAsQuitting(message); });
    if (!queued) refuseAsBusy(message);
}

void DBusCommands::translateOnInterface(Served& served, const QDBusMessage& message,
                                        std::string text, std::optional<std::string> target,
                                        std::optional<std::string> engineID) {
    Log::app().info("总线命令：translateText");
    if (!served.handlers.onTranslateText) {
        QDBusConnection::sessionBus().send(
            message.createErrorReply(QString::fromLatin1(translationFailedError),
                                     QString::fromUtf8("翎澜尚未就绪，请稍后再试")));
        return;
    }
    // The call ends when its caller leaves the bus or after the limit, whichever comes first;
    // the watch lives until the answer has gone. At the limit the work is stopped and given a
    // moment to say why (an unanswered consent question); then the call ends regardless, so
    // that its caller never waits past the bus's own time-out.
    auto stop = std::make_shared<std::stop_source>();
    auto replied = std::make_shared<bool>(false);
    // Set when the limit stopped the work, so that its answer says so rather than the bare
    // failure the stopped engine leaves.
    auto limitReached = std::make_shared<bool>(false);
    auto* watch = new QObject(QCoreApplication::instance());
    auto* caller = new QDBusServiceWatcher(message.service(), QDBusConnection::sessionBus(),
                                           QDBusServiceWatcher::WatchForUnregistration, watch);
    QObject::connect(caller, &QDBusServiceWatcher::serviceUnregistered, watch,
                     [stop] { stop->request_stop(); });
    const auto limit = served.translateTextLimit;
    QTimer::singleShot(limit, watch, [stop, replied, limitReached, message, limit, watch] {
        *limitReached = true;
        stop->request_stop();
        QTimer::singleShot(translateTextGraceMilliseconds, watch, [replied, message, limit] {
            if (*replied) return;
            *replied = true;
            QDBusConnection::sessionBus().send(
                message.createErrorReply(QString::fromLatin1(translationFailedError),
                                         QString::fromStdString(limitReachedMessage(limit))));
        });
    });
    QPointer<QObject> watchHandle(watch);
    served.handlers.onTranslateText(
        text, target, engineID,
        [message, watchHandle, replied, limitReached,
         limit](std::optional<AutomationTranslator::Output> output, std::exception_ptr error) {
            if (watchHandle) watchHandle->deleteLater();
            if (*replied) return; // the call already ended at its limit
            *replied = true;
            QDBusConnection bus = QDBusConnection::sessionBus();
            if (!output) {
                std::string why = AutomationTranslator::messageFor(error);
                // Stopped by the limit: that is what happened, unless the work had a reason of
                // its own (a consent question nobody answered).
                if (*limitReached && why != AutomationTranslator::consentUnansweredMessage())
                    why = limitReachedMessage(limit);
                bus.send(message.createErrorReply(
                    QString::fromLatin1(isBusy(error) ? busyError : translationFailedError),
                    QString::fromStdString(why)));
                return;
            }
            // The translation alone: which engine made it is the program's own business.
            bus.send(message.createReply(QString::fromStdString(output->text)));
        },
        stop->get_token());
}

} // namespace quillora::app
