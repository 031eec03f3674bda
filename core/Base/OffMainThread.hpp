#pragma once

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillora {

// Runs blocking `work()` on a background thread, then `then(value, error)` on the main thread:
// the value when the work returned one, else the exception it threw. `then` is dropped when
// `alive` (its owner's token) has expired by then, so it may touch its owner freely. When no
// thread can be started, `then` gets BackgroundThreads::startFailure() as its error, posted to
// the main thread like any other answer, so it never runs inside the caller.
template <class Work, class Then>
void runOffMainThread(std::weak_ptr<const void> alive, Work work, Then then) {
    using Result = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<Result>, "background work answers a value");
    // Shared with the thread's closure, so that it is still here when the start fails.
    auto answer = std::make_shared<Then>(std::move(then));
    const bool started =
        BackgroundThreads::start([alive, work = std::move(work), answer]() mutable {
            std::optional<Result> value;
            std::exception_ptr error;
            try {
                value.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            // Moved on, so that `then` is destroyed on the main thread, and the error with it:
            // this thread keeps no share of an exception the main thread is reading.
            MainThread::postWhileAlive(alive, [answer = std::move(answer), value = std::move(value),
                                               error = std::move(error)]() mutable {
                (*answer)(std::move(value), error);
            });
        });
    if (!started)
        MainThread::postWhileAlive(std::move(alive),
                                   [answer, value = std::optional<Result>(),
                                    error = BackgroundThreads::startFailure()]() mutable {
                                       (*answer)(std::move(value), error);
                                   });
}

} // namespace quillora
