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

void DBusCommands::serve(const QDBusMessage& call, std::string name,
                         std::function<bool(Served&)> work) {
    // Answered by hand: after the work has run, or busy at once.
    call.setDelayedReply(true);
    const bool queued =
        intake_.toInterface(BusIntake::costOf(0), [served = served_, call, name = std::move(name),
                                                   work = std::move(work)] {
            Log::app().info("总线命令：%{public}s", name);
            if (!work(*served))
                Log::app().notice("总线命令到得太早，程序尚未就绪：%{public}s", name);
            QDBusConnection::sessionBus().send(call.createReply());
        });
    if (!queued) refuseAsBusy(call);
}

void DBusCommands::run(StatusItemController::Command command, const QDBusMessage& call) {
    serve(call, std::string(toRaw(command)), [command](Served& served) {
        if (!served.handlers.onCommand) return false;
        served.handlers.onCommand(command);
        return true;
    });
}

void DBusCommands::run(HotkeyAction action, const QDBusMessage& call) {
    serve(call, std::string(toRaw(action)), [action](Served& served) {
        if (!served.handlers.onHotkey) return false;
        served.handlers.onHotkey(action);
        return true;
    });
}

void DBusCommands::Quit(const QDBusMessage& call) {
    serve(call, "quit", [](Served& served) {
        // After the reply has left: the caller should not see the bus name vanish mid-call.
        QTimer::singleShot(0, QCoreApplication::instance(), [handlers = served.handlers] {
            if (handlers.onQuit) {
                handlers.onQuit();
            } else {
                QCoreApplication::quit();
            }
        });
        return true;
    });
}

std::string DBusCommands::limitReachedMessage(std::chrono::milliseconds limit) {
    const auto seconds = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999))
               .count());
    return "翻译未能在 " + std::to_string(seconds) + " 秒内完成，已停止";
}

void DBusCommands::TranslateText(const QString& text, const QString& targetLanguage,
                                 const QString& engine, const QDBusMessage& message,
                                 QString& translation, QString& engineLabel, bool& isLocal) {
    isLocal = false;
    // Every answer, result or error, is sent by hand once it is known (the translation ends
    // later, on the interface thread).
    message.setDelayedReply(true);
    const auto fail = [&message](const char* name, const std::string& why) {
        QDBusConnection::sessionBus().send(
            message.createErrorReply(QString::fromLatin1(name), QString::fromStdString(why)));
    };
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
    const std::size_t cost = BusIntake::costOf(utf8.size());
    const bool queued = intake_.toInterface(
        cost, [served = served_, message, utf8 = std::move(utf8),
               code = code ? std::optional<std::string>(*code) : std::nullopt,
               id = id ? std::optional<std::string>(*id) : std::nullopt]() mutable {
            translateOnInterface(*served, message, std::move(utf8), std::move(code), std::move(id));
        });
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
            bus.send(message.createReply({QString::fromStdString(output->text),
                                          QString::fromStdString(output->engineLabel),
                                          output->isLocal}));
        },
        stop->get_token());
}

} // namespace quillora::app
