#pragma once

#include "core/Logging/Log.hpp"

#include "app/App/BusIntake.hpp"
#include "app/App/DBusCommands.hpp"
#include "core/Base/NewestWaiting.hpp"

#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillora::app {

// The program's object on the session bus: HandleArguments, for a later start's hand-over,
// and the commands through its DBusCommands adaptor. It lives on the bus intake thread
// (BusIntake), so that every call is looked at as soon as it has been read, whatever the
// interface thread is doing; what a call asks of the program runs on the interface thread.
class BusObject final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quillora.Quillora")
    // The slot takes the call alone (its arguments are checked by hand), so the bus is told
    // what the method takes.
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.quillora.Quillora\">\n"
                "    <method name=\"HandleArguments\">\n"
                "      <arg direction=\"in\" type=\"as\" name=\"arguments\"/>\n"
                "    </method>\n"
                "  </interface>\n")
public:
    // `onArguments` receives what later starts hand over, on the interface thread. `intake`
    // is borrowed and outlives this object.
    BusObject(BusIntake& intake, std::function<void(const std::vector<std::string>&)> onArguments);

    DBusCommands& commands() { return *commands_; }

public slots:
    // HandleArguments(as arguments): called over the bus by a later start (or any program
    // handing over addresses). The arguments are proposals; while one waits for the interface
    // thread, a newer one takes its place (only the newest matters) and the replaced call is
    // answered at once. The call that is delivered is answered once the interface thread has
    // taken it. Other arguments than one list of strings are refused (InvalidArgs).
    Q_SCRIPTABLE void HandleArguments(const QDBusMessage& message);

private:
    struct HandOver {
        std::vector<std::string> arguments;
        QDBusMessage call;
    };
    // Shared with the deliveries handed to the interface thread, which may run after this
    // object is gone.
    struct Waiting {
        NewestWaiting<HandOver> newest;
        std::function<void(const std::vector<std::string>&)> onArguments;
    };

    BusIntake& intake_;
    std::shared_ptr<Waiting> waiting_;
    DBusCommands* commands_; // owned as a child: adaptors live and die with their object
};

} // namespace quillora::app
