#include "core/Logging/Log.hpp"

#include "app/App/SingleInstance.hpp"

#include "app/App/BusIntake.hpp"
#include "core/Base/InputLimits.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace quillora::app {

SingleInstance::SingleInstance(std::function<void(const std::vector<std::string>&)> onArguments)
    : onArguments_(std::move(onArguments)), commands_(new DBusCommands(this)) {}

SingleInstance::~SingleInstance() {
    if (!registered_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(objectPath);
    bus.unregisterService(serviceName);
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
    // Register the object before the name, so that a caller who sees the name finds it.
    bus.registerObject(objectPath, this,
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

void SingleInstance::HandleArguments(const QStringList& arguments) {
    // Bounded like every door from outside: a percent-encoded address may be three times the
    // text it carries, and a later start hands over only a few.
    constexpr qsizetype longestArgument = 3 * InputLimits::maxOutsideTextBytes + 4096;
    std::vector<std::string> list;
    for (const QString& argument : arguments) {
        if (list.size() == InputLimits::maxHandedArguments) {
            Log::app().notice("转交的参数过多，其余 %d 个已忽略",
                              static_cast<int>(arguments.size() - list.size()));
            break;
        }
        if (argument.size() > longestArgument) {
            Log::app().notice("转交的参数过长（%ld 字符），已忽略",
                              static_cast<long>(argument.size()));
            continue;
        }
        list.push_back(argument.toStdString());
    }
    if (onArguments_) onArguments_(list);
}

} // namespace quillora::app
