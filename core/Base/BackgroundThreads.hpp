#pragma once

#include <chrono>
#include <exception>
#include <functional>

namespace quillora {

// Threads for work that outlives its caller (stream producers, merged requests), detached from
// whoever started them: nothing the caller does waits for them, so that dropping a stream never
// blocks the interface thread. The process (and tests) can still wait for all of them to end,
// and a thread has ended only once it has exited: past what the system and the libraries clean
// up at a thread's end, such as Qt's clean-up of a thread that made a QObject (its finished
// signal, its deferred deletes), which may touch the application object. A thread of their
// own, started with the first, joins them as they exit.
class BackgroundThreads {
public:
    // Runs `work` on a new thread. An exception escaping `work` is swallowed: the work owns its
    // error reporting (a stream ends with the error instead). False when the system gives no
    // thread (threads or memory exhausted): `work` never runs and is destroyed here, nothing is
    // counted, and the caller reports startFailure() as it reports its other failures.
    [[nodiscard]] static bool start(std::function<void()> work);
    // The failure of a start that returned false: a DomainError with a sentence for the user.
    static std::exception_ptr startFailure();
    static constexpr const char* startFailureDomain = "Quillora.Threads";
    static constexpr const char* startFailureMessage = "系统资源不足，暂时无法开始，请稍后再试";
    // Threads started and not yet ended (exited, as above).
    static int running();
    // Threads started since the process began: how a test tells that a path starts none.
    static long started();
    // Waits until every thread started has ended (exited, as above) or the timeout passed; true
    // when none is running.
    static bool waitForAll(std::chrono::milliseconds timeout);

    // For tests: while one lives, every start() fails as when the system has no thread to give,
    // after the first `startsFirst` starts, which succeed (a path's second thread refused).
    // One at a time.
    class ScopedStartFailure {
    public:
        explicit ScopedStartFailure(int startsFirst = 0);
        ~ScopedStartFailure();
        ScopedStartFailure(const ScopedStartFailure&) = delete;
        ScopedStartFailure& operator=(const ScopedStartFailure&) = delete;
    };
};

} // namespace quillora
