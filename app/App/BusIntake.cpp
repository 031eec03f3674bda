// Three threads meet here: the toolkit's bus thread (reads the socket, decodes each message,
// posts each method call to its object's thread), the intake thread (runs the bus object's
// methods) and the interface thread (runs what a call asks of the program).
//
// Why nothing can deadlock: the only wait between them is ~BusIntake, where the interface
// thread waits for the intake thread to finish its current event. The intake thread never
// waits for the interface thread: it hands work on by posting (toInterface), and answers calls
// through the connection, whose locks libdbus holds only for the time of a queue operation
// and never while it calls out. The bus thread waits for neither. So no cycle of waits exists.
//
// Why no wake-up is lost: every piece of budgeted work is its own posted event, and posting
// cannot fail while the receiver lives (the receiver outlives the intake thread: it is
// destroyed only after that thread has stopped, so nothing is posted to it as it dies). The
// newest hand-over is offered to a NewestWaiting slot, whose offer says when to post its one
// delivery; that delivery is posted outside the budget, so a full budget cannot strand a
// waiting hand-over without a delivery.
//
// Why a quit cannot wait behind queued work: the quit flag is set (quitAhead, or the count of
// termination signals moves) before anything that carries the quit is posted, and every piece
// of work reads it as it comes up on the interface thread, after it was posted. So each piece
// that comes up after the quit was asked for sees it and stands aside (answering its call),
// and the quit runs once the piece running at the time has ended. The flag only ever goes
// from false to true, so no piece can miss it and no ordering between threads is needed
// beyond its acquire/release pair.
//
// Why memory stays bounded: what waits for the interface thread is capped by the budget
// (plus the one waiting hand-over). What waits for the intake thread is not counted, but its
// work per call does not grow with the call (it reads a length, answers, drops the message),
// while the bus thread's work to read and decode the same call grows with its size: the
// intake thread keeps up, and a call is freed soon after it has been read.

#include "app/App/BusIntake.hpp"

#include "app/App/TerminationSignals.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMetaObject>

#include <climits>
#include <dbus/dbus.h>
#include <memory>

namespace quillora::app {

BusIntake::BusIntake() {
    quit_->signalsAtStart = terminationSignalsReceived();
    thread_.setObjectName(QStringLiteral("bus intake"));
    thread_.start();
}

BusIntake::~BusIntake() {
    thread_.quit();
    thread_.wait();
}

bool BusIntake::Quit::now() const {
    return asked.load(std::memory_order_acquire) || terminationSignalsReceived() != signalsAtStart;
}

bool BusIntake::quitting() const {
    return quit_->now();
}

std::function<void()> BusIntake::unlessQuitting(std::function<void()> work,
                                                std::function<void()> dropped) const {
    return [quit = quit_, work = std::move(work), dropped = std::move(dropped)] {
        if (!quit->now()) {
            work();
        } else if (dropped) {
            dropped();
        }
    };
}

bool BusIntake::toInterface(std::size_t bytes, std::function<void()> work,
                            std::function<void()> dropped) {
    auto claim = backlog_.claim(bytes);
    if (!claim) return false;
    // Shared so that the functor stays copyable; the bytes come back when it is destroyed,
    // run or dropped unrun.
    auto held = std::make_shared<HandOffBudget::Claim>(std::move(*claim));
    QMetaObject::invokeMethod(
        &interfaceSide_,
        [work = unlessQuitting(std::move(work), std::move(dropped)), held]() mutable {
            // Given back before the work runs: the call has left the queue, and its own work
            // (a translation) is bounded by its own limits from here on.
            auto done = std::move(held);
            done.reset();
            work();
        },
        Qt::QueuedConnection);
    return true;
}

void BusIntake::toInterfaceUnbudgeted(std::function<void()> work, std::function<void()> dropped) {
    QMetaObject::invokeMethod(&interfaceSide_, unlessQuitting(std::move(work), std::move(dropped)),
                              Qt::QueuedConnection);
}

void BusIntake::quitAhead(std::function<void()> quit) {
    // Set before the quit is posted: every piece of work queued ahead of it reads the flag as
    // it comes up and stands aside, so the quit runs as soon as the current work has ended.
    quit_->asked.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(&interfaceSide_, std::move(quit), Qt::QueuedConnection);
}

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
