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
// `alive` (its owner's token) has expired by then, so it may touch its owner freely.
template <class Work, class Then>
void runOffMainThread(std::weak_ptr<const void> alive, Work work, Then then) {
    using Result = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<Result>, "background work answers a value");
    BackgroundThreads::start(
        [alive = std::move(alive), work = std::move(work), then = std::move(then)]() mutable {
            std::optional<Result> value;
            std::exception_ptr error;
            try {
                value.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            MainThread::postWhileAlive(alive, [then = std::move(then), value = std::move(value),
                                               error]() mutable { then(std::move(value), error); });
        });
}

} // namespace quillora
