#pragma once

#include <chrono>
#include <functional>

namespace quillora {

// Detached threads for work that outlives its caller (stream producers, merged requests).
// They are never joined by whoever started them, so that dropping a stream never blocks the
// interface thread; the process (and tests) can still wait for all of them to end.
class BackgroundThreads {
public:
    // Runs `work` on a new thread. An exception escaping `work` is swallowed: the work owns its
    // error reporting (a stream ends with the error instead).
    static void start(std::function<void()> work);
    // Threads started and not yet finished.
    static int running();
    // Threads started since the process began: how a test tells that a path starts none.
    static long started();
    // Waits until none is running or the timeout passed; true when none is running.
    static bool waitForAll(std::chrono::milliseconds timeout);
};

} // namespace quillora
