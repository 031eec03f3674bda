#pragma once

#include "core/Logging/Log.hpp"

#include "app/App/DBusCommands.hpp"

#include <QObject>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace quillora::app {

// One running program per user session, by the well-known name on the session bus. The first
// start owns the name and answers HandleArguments and the methods of DBusCommands; a later
// start hands its arguments and commands to it and ends. Without a session bus every start
// runs on its own (and says so in the log).
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quillora.Quillora")
public:
    static constexpr const char* serviceName = "org.quillora.Quillora";
    static constexpr const char* objectPath = "/org/quillora/Quillora";
    static constexpr const char* interfaceName = "org.quillora.Quillora";

    enum class Role { first, handedOver, alone };

    // `onArguments` receives what later starts hand over, on the main thread.
    explicit SingleInstance(std::function<void(const std::vector<std::string>&)> onArguments);
    ~SingleInstance() override;

    // Claims the name; when another process has it, hands `arguments` to that one and calls
    // the method of each of `commands` (raw names of tray commands, hot-key actions or
    // "quit") on it, in order. Blocks for at most a few seconds per call (bus round trips).
    Role claim(const std::vector<std::string>& arguments,
               const std::vector<std::string>& commands = {});

    // Whether another process owns the program's name on the session bus now (false without
    // a session bus). Blocks for one bus round trip.
    static bool runsElsewhere();

    // The command methods exported with this object; their handlers are set once the
    // program is ready.
    DBusCommands& commands() { return *commands_; }

public slots:
    // Called over the bus by a later start. Only the session bus of this user reaches it.
    Q_SCRIPTABLE void HandleArguments(const QStringList& arguments);

private:
    std::function<void(const std::vector<std::string>&)> onArguments_;
    DBusCommands* commands_; // owned as a child: adaptors live and die with their object
    bool registered_ = false;
};

} // namespace quillora::app
