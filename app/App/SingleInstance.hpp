#pragma once

#include "core/Logging/Log.hpp"

#include "app/App/DBusCommands.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillora::app {

class BusIntake;
class BusObject;

// One running program per user session, by the well-known name on the session bus. The first
// start owns the name and answers HandleArguments and the methods of DBusCommands; a later
// start hands its arguments and commands to it and ends. Without a session bus every start
// runs on its own (and says so in the log). The exported object (BusObject) is served on the
// bus intake thread; the hand-over and the commands reach the interface thread from there.
class SingleInstance final {
public:
    static constexpr const char* serviceName = "org.quillora.Quillora";
    static constexpr const char* objectPath = "/org/quillora/Quillora";
    static constexpr const char* interfaceName = "org.quillora.Quillora";

    enum class Role { first, handedOver, alone };

    // `onArguments` receives what later starts hand over, on the main thread.
    explicit SingleInstance(std::function<void(const std::vector<std::string>&)> onArguments);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Claims the name; when another process has it, hands `arguments` to that one and calls
    // the method of each of `commands` (raw names of tray commands, hot-key actions or
    // "quit") on it, in order. Blocks for at most a few seconds per call (bus round trips).
    Role claim(const std::vector<std::string>& arguments,
               const std::vector<std::string>& commands = {});

    // Whether another process owns the program's name on the session bus now (false without
    // a session bus). Blocks for one bus round trip.
    static bool runsElsewhere();

    // The command methods exported with the program's object; their handlers are set once
    // the program is ready.
    DBusCommands& commands();

private:
    std::unique_ptr<BusIntake> intake_;
    // Owned; on the intake thread once claimed, and deleted there.
    BusObject* object_;
    bool registered_ = false;
};

} // namespace quillora::app
