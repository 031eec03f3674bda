/*
 * Keeps one optional flag in step with the desktop's dark preference. The constructor subscribes
 * to changes, then sends one asynchronous read. The reply and later signals both end in take(),
 * which unpacks the value, reduces it to dark or not dark and emits changed() when that differs
 * from the stored flag.
 */
#include "app/Platform/ColorSchemePortal.hpp"

#include "core/Logging/Log.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace quillora::app {

namespace {

// The portal's Read answers a variant that holds the value, in older versions wrapped in one
// more variant: unwrap until the value shows.
QVariant unwrapped(QVariant value) {
    // Four layers at most, so the loop is bounded whatever arrives. A number inside two wrappers
    // is peeled at depths 0 and 1, and the check at depth 2 ends the loop.
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>(); ++depth) {
        if (value.userType() != qMetaTypeId<QDBusVariant>()) break;
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

} // namespace

ColorSchemePortal::ColorSchemePortal(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribed before the read is sent, so a change made while the answer is on its way is not
    // missed.
    bus.connect(QString::fromLatin1(service), QString::fromLatin1(path),
                QString::fromLatin1(interface), QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                       QString::fromLatin1(interface), QStringLiteral("Read"));
    read << QString::fromLatin1(appearanceNamespace) << QString::fromLatin1(colorSchemeKey);
    // The watcher is a child of this object, so the callback cannot run after the portal is gone.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                QDBusPendingReply<QDBusVariant> reply = *call;
                // A failed read leaves the flag as it was; a later signal can still set it.
                if (reply.isError()) {
                    Log::ui().debug("桌面配色设置不可用：%{public}s",
                                    reply.error().name().toStdString());
                    return;
                }
                take(reply.argumentAt<0>().variant());
            });
}

void ColorSchemePortal::settingChanged(const QDBusMessage& message) {
    // (namespace, key, value)
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3) return;
    if (arguments[0].toString() != QLatin1String(appearanceNamespace) ||
        arguments[1].toString() != QLatin1String(colorSchemeKey))
        return;
    take(arguments[2]);
}

void ColorSchemePortal::take(const QVariant& value) {
    const QVariant scheme = unwrapped(value);
    bool ok = false;
    const unsigned number = scheme.toUInt(&ok);
    // A value that is not a number counts as not dark.
    const bool dark = ok && isDark(number);
    // An absent flag equals neither true nor false, so the first answer emits changed() even when
    // it is "not dark".
    if (prefersDark_ == dark) return;
    prefersDark_ = dark;
    emit changed();
}

} // namespace quillora::app
