#include "core/Logging/Log.hpp"

#include "app/App/DBusCommands.hpp"

#include <QCoreApplication>
#include <QTimer>

namespace quillora::app {

DBusCommands::DBusCommands(QObject* parent) : QDBusAbstractAdaptor(parent) {}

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

void DBusCommands::run(StatusItemController::Command command) {
    Log::app().info("总线命令：%{public}s", std::string(toRaw(command)));
    if (!handlers_.onCommand) {
        Log::app().notice("总线命令到得太早，程序尚未就绪：%{public}s", std::string(toRaw(command)));
        return;
    }
    handlers_.onCommand(command);
}

void DBusCommands::run(HotkeyAction action) {
    Log::app().info("总线命令：%{public}s", std::string(toRaw(action)));
    if (!handlers_.onHotkey) {
        Log::app().notice("总线命令到得太早，程序尚未就绪：%{public}s", std::string(toRaw(action)));
        return;
    }
    handlers_.onHotkey(action);
}

void DBusCommands::Quit() {
    Log::app().info("总线命令：quit");
    // After the reply has left: the caller should not see the bus name vanish mid-call.
    QTimer::singleShot(0, QCoreApplication::instance(), [handlers = handlers_] {
        if (handlers.onQuit) {
            handlers.onQuit();
        } else {
            QCoreApplication::quit();
        }
    });
}

} // namespace quillora::app
