#include "core/Logging/Log.hpp"

#include "app/App/BusObject.hpp"

#include "core/Base/InputLimits.hpp"

#include <QDBusConnection>
#include <QStringList>

namespace quillora::app {

BusObject::BusObject(BusIntake& intake,
                     std::function<void(const std::vector<std::string>&)> onArguments)
    : intake_(intake), waiting_(std::make_shared<Waiting>()),
      commands_(new DBusCommands(this, intake)) {
    waiting_->onArguments = std::move(onArguments);
}

void BusObject::HandleArguments(const QDBusMessage& message) {
    if (DBusCommands::refuseUnlessSignature(message, "as")) return;
    // Answered by hand: once the interface thread has the hand-over, when a newer one
    // replaces it, or at once while the program quits.
    message.setDelayedReply(true);
    if (intake_.quitting()) {
        DBusCommands::refuseAsQuitting(message);
        return;
    }
    const QStringList arguments = message.arguments().value(0).toStringList();
    // Bounded like every door from outside: a percent-encoded address may be three times the
    // text it carries, and a later start hands over only a few.
    constexpr qsizetype longestArgument = 3 * InputLimits::maxOutsideTextBytes + 4096;
    HandOver handOver;
    for (const QString& argument : arguments) {
        if (handOver.arguments.size() == InputLimits::maxHandedArguments) {
            Log::app().notice("转交的参数过多，其余 %d 个已忽略",
                              static_cast<int>(arguments.size() - handOver.arguments.size()));
            break;
        }
        if (argument.size() > longestArgument) {
            Log::app().notice("转交的参数过长（%ld 字符），已忽略",
                              static_cast<long>(argument.size()));
            continue;
        }
        handOver.arguments.push_back(argument.toStdString());
    }
    handOver.call = message;
    auto offered = waiting_->newest.offer(std::move(handOver));
    if (offered.replaced) {
        Log::app().info("转交的参数尚未处理，已由更新的一次转交代替");
        QDBusConnection::sessionBus().send(offered.replaced->call.createReply());
    }
    if (!offered.wake) return;
    intake_.toInterfaceUnbudgeted(
        [waiting = waiting_] {
            auto taken = waiting->newest.take();
            if (!taken) return;
            if (waiting->onArguments) waiting->onArguments(taken->arguments);
            QDBusConnection::sessionBus().send(taken->call.createReply());
        },
        [waiting = waiting_] {
            if (auto taken = waiting->newest.take()) DBusCommands::refuseAsQuitting(taken->call);
        });
}

} // namespace quillora::app
