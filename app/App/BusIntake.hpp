#pragma once

class QDBusConnection;

namespace quillora::app {

// What the program's own bus connection takes in. libdbus stops reading a connection while the
// messages it has read and not yet freed exceed a budget (63 MiB by default), and resumes from
// whichever thread frees the last of them. QtDBus reads on a thread of its own but frees a
// method call on the interface thread, where it cannot re-enable its socket notifier ("Socket
// notifiers cannot be enabled or disabled from another thread"): one call of 64 MiB, to any
// method, left the program deaf on the bus for good. So the budget is lifted: every message,
// up to the protocol's 128 MiB, is read whole and reaches its method, which refuses it (the
// text cap) or is unknown (an error reply), and the next call is read as usual.
struct BusIntake {
    // Lifts the budget on `bus`, on the thread that reads it; returns at once.
    static void keepReading(const QDBusConnection& bus);
};

} // namespace quillora::app
