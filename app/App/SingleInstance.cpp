#include "core/Logging/Log.hpp"

#include "app/App/SingleInstance.hpp"

#include "app/App/BusIntake.hpp"
#include "app/App/BusObject.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>

namespace quillora::app {

SingleInstance::SingleInstance(std::function<void(const std::vector<std::string>&)> onArguments)
    : intake_(std::make_unique<BusIntake>()),
      object_(new BusObject(*intake_, std::move(onArguments))) {}

SingleInstance::~SingleInstance() {
    if (registered_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(objectPath);
        bus.unregisterService(serviceName);
    }
    // Deleted on its own thread, before that thread stops (the intake's destructor): a call
    // still posted to it is answered there as one for an object that is gone.
    if (object_->thread() == intake_->thread()) {
        object_->deleteLater();
    } else {
        delete object_;
    }
    intake_.reset();
}

DBusCommands& SingleInstance::commands() {
    return object_->commands();
}

namespace {

// One call on the running program; a failure is logged, the rest of the hand-over goes on.
void callRunning(QDBusConnection& bus, const char* interface, const QString& method,
                 const QVariantList& args) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(SingleInstance::serviceName, SingleInstance::objectPath,
                                       QString::fromUtf8(interface), method);
    call.setArguments(args);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The owner is there but does not answer (hung, or about to quit): starting a second
        // copy would fight it for the hot keys, so this start ends all the same.
        Log::app().error("翎澜已在运行，但没有回应 %{public}s：%{public}s", method.toStdString(),
                         reply.errorMessage().toStdString());
    }
}

} // namespace

bool SingleInstance::runsElsewhere() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    return bus.interface()->isServiceRegistered(QString::fromLatin1(serviceName)).value();
}

SingleInstance::Role SingleInstance::claim(const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& commands) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Log::app().notice("没有会话总线：无法保证只运行一个翎澜，本次独立运行");
        return Role::alone;
    }
    // No message, however large, may stop the connection reading before it reaches a method.
    BusIntake::keepReading(bus);
    // Served on the intake thread from now on, whatever the interface thread is doing.
    object_->moveToThread(intake_->thread());
    // Register the object before the name, so that a caller who sees the name finds it.
    bus.registerObject(objectPath, object_,
                       QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAdaptors);
    if (bus.registerService(serviceName)) {
        registered_ = true;
        return Role::first;
    }
    bus.unregisterObject(objectPath);

    // A start that only carries commands hands over no (empty) argument list.
    if (!arguments.empty() || commands.empty()) {
        QStringList list;
        for (const std::string& argument : arguments)
            list << QString::fromStdString(argument);
        callRunning(bus, interfaceName, QStringLiteral("HandleArguments"), {list});
    }
    for (const std::string& command : commands) {
        callRunning(bus, DBusCommands::interfaceName, DBusCommands::methodName(command), {});
    }
    Log::app().info("翎澜已在运行，请求已转交");
    return Role::handedOver;
}

} // namespace quillora::app
