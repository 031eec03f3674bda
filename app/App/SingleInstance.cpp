#include "core/Logging/Log.hpp"

#include "app/App/SingleInstance.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace quillora::app {

SingleInstance::SingleInstance(std::function<void(const std::vector<std::string>&)> onArguments)
    : onArguments_(std::move(onArguments)) {}

SingleInstance::~SingleInstance() {
    if (!registered_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(objectPath);
    bus.unregisterService(serviceName);
}

SingleInstance::Role SingleInstance::claim(const std::vector<std::string>& arguments) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Log::app().notice("没有会话总线：无法保证只运行一个翎澜，本次独立运行");
        return Role::alone;
    }
    // Register the object before the name, so that a caller who sees the name finds it.
    bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
    if (bus.registerService(serviceName)) {
        registered_ = true;
        return Role::first;
    }
    bus.unregisterObject(objectPath);

    QStringList list;
    for (const std::string& argument : arguments) list << QString::fromStdString(argument);
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                       QStringLiteral("HandleArguments"));
    call << list;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The owner is there but does not answer (hung, or about to quit): starting a second
        // copy would fight it for the hot keys, so this start ends all the same.
        Log::app().error("翎澜已在运行，但没有回应：%{public}s", reply.errorMessage().toStdString());
    } else {
        Log::app().info("翎澜已在运行，参数已转交");
    }
    return Role::handedOver;
}

void SingleInstance::HandleArguments(const QStringList& arguments) {
    std::vector<std::string> list;
    for (const QString& argument : arguments) list.push_back(argument.toStdString());
    if (onArguments_) onArguments_(list);
}

} // namespace quillora::app
