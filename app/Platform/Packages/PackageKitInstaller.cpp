/*
 * Asks the desktop's installer over D-Bus to add packages, with no state kept beyond the two bus
 * handles. Availability is worked out afresh on each call by putting the service name to both
 * buses, while an installation goes out as one blocking call on the session bus. It does not check
 * availability first: a missing service comes back as an error reply, which becomes a
 * PackageInstallError.
 */
#include "app/Platform/Packages/PackageKitInstaller.hpp"

#include "core/Logging/Log.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>

namespace quillora::app {

namespace {

bool offers(const QDBusConnection& bus, const QString& name) {
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon) return false;
    // A failed query yields a default value here, false or an empty list, so a bus that does not
    // answer counts as not offering the service.
    if (daemon->isServiceRegistered(name).value()) return true;
    return daemon->activatableServiceNames().value().contains(name);
}

} // namespace

PackageKitInstaller::PackageKitInstaller()
    : PackageKitInstaller(QDBusConnection::sessionBus(), QDBusConnection::systemBus()) {}

PackageKitInstaller::PackageKitInstaller(QDBusConnection session, QDBusConnection system)
    : session_(std::move(session)), system_(std::move(system)) {}

bool PackageKitInstaller::isAvailable() const {
    const QString name = QString::fromLatin1(serviceName);
    return offers(session_, name) && offers(system_, name);
}

void PackageKitInstaller::install(const std::vector<std::string>& packages, std::stop_token stop) {
    // The stop token is read here and not again: once the request is sent, a stop does not cut the
    // wait short.
    if (stop.stop_requested()) throw PackageInstallError("安装已取消");
    QStringList names;
    for (const std::string& package : packages)
        names << QString::fromStdString(package);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
        QString::fromLatin1(interfaceName), QStringLiteral("InstallPackageNames"));
    // No parent window to attach the prompt to (0); the installer shows its confirmation and
    // progress, and closes its window when done.
    call << static_cast<uint>(0) << names << QStringLiteral("show-confirm-install,hide-finished");
    Log::app().info("请求安装系统包：%{public}s", names.join(QLatin1Char(' ')).toStdString());
    // Running out of time (600,000 ms, ten minutes) also arrives as an error reply, so it throws
    // like a refusal; it ends the wait, not necessarily the installer's work.
    const QDBusMessage reply = session_.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const std::string why =
            (reply.errorName() + QStringLiteral("：") + reply.errorMessage()).toStdString();
        Log::app().notice("系统包未安装：%{public}s", why);
        throw PackageInstallError(why);
    }
}

} // namespace quillora::app
