#include "app/App/TerminationSignals.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillora::app {

namespace {

int signalPipe[2] = {-1, -1};
// Lock-free, so the handler may touch it.
std::atomic<unsigned long> received{0};
static_assert(std::atomic<unsigned long>::is_always_lock_free);

// Only async-signal-safe work here: the count, then one byte into the pipe, read by the event
// loop. The count comes first: the work queued ahead of the loop's turn stands aside for it.
void onSignal(int) {
    received.fetch_add(1, std::memory_order_acq_rel);
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

unsigned long terminationSignalsReceived() {
    return received.load(std::memory_order_acquire);
}

void quitOnTerminationSignals() {
    if (signalPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

} // namespace quillora::app
