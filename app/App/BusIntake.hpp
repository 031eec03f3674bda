#pragma once

#include "core/Base/HandOffBudget.hpp"

#include <QObject>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

class QDBusConnection;

namespace quillora::app {

// What the program's own bus connection takes in, and how it reaches the interface thread.
//
// The toolkit reads the connection on a thread of its own and hands every method call to the
// thread of the object it is for. The program's bus object lives on the intake thread owned
// here, never on the interface thread: a call is looked at there as soon as it has been read,
// one that is refused (a text over the cap, an unknown method) is answered at once and its
// body dropped, and only what needs the interface goes on to it, within a budget of bytes.
// Beyond the budget a call is answered "busy" instead of piling up while a window keeps the
// interface thread busy.
//
// libdbus stops reading a connection while the messages it has read and not yet freed exceed a
// budget of its own (63 MiB by default), and resumes from whichever thread frees the last of
// them; the toolkit can re-enable its socket notifier only on its own reading thread ("Socket
// notifiers cannot be enabled or disabled from another thread"), and calls are freed on the
// intake or interface thread, so one call of 64 MiB left the program deaf on the bus for good.
// That budget is therefore lifted (keepReading); the bounds here take its place.
class BusIntake final {
public:
    // What may wait for the interface thread at once, in bytes (see costOf).
    static constexpr std::size_t backlogBytes = 32u * 1024 * 1024;
    // What a call waiting for the interface thread costs with a text of `textBytes` (UTF-8) in
    // it: the call is kept whole until it is answered (its body, the text as UTF-16, and the
    // text as handed on), and every call costs a little for itself.
    static constexpr std::size_t costOf(std::size_t textBytes) { return 4096 + 4 * textBytes; }

    // On the interface thread: its work is delivered to the thread this is built on.
    BusIntake();
    // Stops the intake thread (after the event it is handling); what was queued for the
    // interface thread and has not run is dropped.
    ~BusIntake();
    BusIntake(const BusIntake&) = delete;
    BusIntake& operator=(const BusIntake&) = delete;

    // The thread that the bus object lives on.
    QThread* thread() { return &thread_; }

    // Runs `work` on the interface thread, in the order handed in, if `bytes` fit beside what
    // waits there now; false, and nothing runs, otherwise. The bytes count until `work` has
    // run. Once a quit has been asked for, work that has not started runs `dropped` in its
    // place. Any thread.
    bool toInterface(std::size_t bytes, std::function<void()> work,
                     std::function<void()> dropped = {});
    // Runs `work` on the interface thread outside the budget: for work that is bounded by
    // other means (the one delivery of the newest hand-over), which a full budget must not
    // drop. Dropped like the above once a quit has been asked for. Any thread.
    void toInterfaceUnbudgeted(std::function<void()> work, std::function<void()> dropped = {});
    // Carries out `quit` on the interface thread ahead of everything waiting there: from now
    // on what was handed over and has not started is dropped (see above), and quitting() is
    // true. The work running now, if any, ends first. Any thread.
    void quitAhead(std::function<void()> quit);
    // Whether a quit has been asked for: through quitAhead, or by a termination signal since
    // this intake was made. Any thread.
    bool quitting() const;

    // Bytes waiting for the interface thread now.
    std::size_t waitingBytes() const { return backlog_.claimed(); }

    // Lifts libdbus's own read budget on `bus`, on the thread that reads it; returns at once.
    static void keepReading(const QDBusConnection& bus);

private:
    // Shared with the work handed over, which reads it as it comes up.
    struct Quit {
        std::atomic<bool> asked{false};
        unsigned long signalsAtStart = 0;
        bool now() const;
    };
    std::function<void()> unlessQuitting(std::function<void()> work,
                                         std::function<void()> dropped) const;

    HandOffBudget backlog_{backlogBytes};
    std::shared_ptr<Quit> quit_ = std::make_shared<Quit>();
    // On the interface thread: the receiver of the work handed to it.
    QObject interfaceSide_;
    QThread thread_;
};

} // namespace quillora::app
