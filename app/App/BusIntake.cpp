#include "core/Logging/Log.hpp"

#include "app/App/BusIntake.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMetaObject>

#include <climits>
#include <dbus/dbus.h>

namespace quillora::app {

void BusIntake::keepReading(const QDBusConnection& bus) {
    auto* connection = static_cast<DBusConnection*>(bus.internalPointer());
    QDBusConnectionInterface* daemon = bus.interface();
    if (!connection || !daemon) return;
    // The bus's own interface object lives on the thread that reads the connection: a change
    // made there that enables or disables reading toggles the notifier on its own thread.
    // The connection is referenced until the change is made.
    dbus_connection_ref(connection);
    QMetaObject::invokeMethod(
        daemon,
        [connection] {
            dbus_connection_set_max_received_size(connection, LONG_MAX);
            dbus_connection_unref(connection);
        },
        Qt::QueuedConnection);
}

} // namespace quillora::app
