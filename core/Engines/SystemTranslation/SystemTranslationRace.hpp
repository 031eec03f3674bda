#pragma once

// Threads: a race starts two threads (BackgroundThreads), the operation and the timer, and the
// caller waits on its answer's future. The answer is given once through ResumeOnce by the
// first of the operation, the timer and the caller's stop (a stop callback); each of them
// resumes holding no lock but ResumeOnce's own, which guards a take-and-clear and nothing else,
// so no wake-up can be lost or wait on another. The caller's second wait, for the timer to
// end, follows a stop request that the clock's sleep honours, and after its sleep the timer
// only resumes (which neither blocks nor throws) and requests a stop before it marks itself
// done, so that wait ends too. The operation is never waited for: it owns what it touches, and
// a late result of it is dropped.

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/Clock.hpp"
#include "core/Engines/SystemTranslation/SystemTranslationTimeoutError.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace quillora {

// Gives a call into the on-device translator a deadline. Such calls can hang without ever
// returning (a translator process that stops answering), so every one of them goes through
// here: the caller gets the operation's result if it comes first, and
// SystemTranslationTimeoutError when the limit passes first.
class SystemTranslationRace {
public:
    // The caller's one-shot resumption: the first resume delivers to the waiting caller, every
    // later one does nothing. Both racers may resume at the same moment; the lock makes the
    // take-and-clear atomic and the delivery happens outside it. Public so that tests can
    // race it directly.
    template <class T> class ResumeOnce {
    public:
        explicit ResumeOnce(std::promise<T> continuation)
            : continuation_(std::move(continuation)) {}

        // Delivers a value (none for void). True when this call was the one that delivered.
        template <class... V> bool resumeReturning(V&&... value) {
            auto continuation = take();
            if (!continuation) return false;
            continuation->set_value(std::forward<V>(value)...);
            return true;
        }
        bool resumeThrowing(std::exception_ptr error) {
            auto continuation = take();
            if (!continuation) return false;
            continuation->set_exception(std::move(error));
            return true;
        }

    private:
        std::optional<std::promise<T>> take() {
            std::lock_guard guard(lock_);
            std::optional<std::promise<T>> taken;
            taken.swap(continuation_);
            return taken;
        }

        std::mutex lock_;
        std::optional<std::promise<T>> continuation_;
    };

    // Runs `operation(stop)` on a thread of its own and waits for it at most `seconds` of
    // `clock`'s time. Returns its value or rethrows its error; throws
    // SystemTranslationTimeoutError{seconds} when the limit passes first, and then requests
    // the operation's stop. The caller's own `cancel` reaches the operation too: once it is
    // requested the operation's stop is requested and the caller gets CancellationError at
    // once, so a view that goes away frees the translator now rather than at the limit.
    // Cancellation is cooperative: an operation that ignores its token keeps running after
    // the caller gave up and its late result is dropped, so it must own (capture by value)
    // everything it touches. A limit of 0 gives up at once unless the operation has already
    // finished. `clock` only needs to outlive this call. When the system gives no thread for
    // either side, the caller gets BackgroundThreads::startFailure() and an operation already
    // started is told to stop.
    template <class Operation>
    static auto run(std::uint64_t seconds, Operation operation, Clock& clock = Clock::system(),
                    std::stop_token cancel = {})
        -> std::invoke_result_t<Operation&, std::stop_token> {
        using Result = std::invoke_result_t<Operation&, std::stop_token>;
        std::promise<Result> continuation;
        auto answer = continuation.get_future();
        auto once = std::make_shared<ResumeOnce<Result>>(std::move(continuation));
        auto work = std::make_shared<std::stop_source>();
        // The timer's, made before the operation starts so that nothing fails between the
        // two starts but the second start itself.
        auto timerDone = std::make_shared<std::promise<void>>();
        std::future<void> timerGone = timerDone->get_future();
        std::stop_source timerStop;

        const bool started =
            BackgroundThreads::start([once, work, operation = std::move(operation)]() mutable {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        operation(work->get_token());
                        once->resumeReturning();
                    } else {
                        once->resumeReturning(operation(work->get_token()));
                    }
                } catch (...) {
                    once->resumeThrowing(std::current_exception());
                }
            });
        // Thrown like the operation's own failure: no thread of ours is left behind.
        if (!started) std::rethrow_exception(BackgroundThreads::startFailure());

        // The timer waits on `clock`, which need only outlive this call: once the caller has
        // its answer the timer is told to stop and waited for until it has done all it does,
        // so a won race leaves no thread sleeping out the limit and none still using the clock.
        const bool timing = BackgroundThreads::start([once, work, seconds, &clock,
                                                      stop = timerStop.get_token(), timerDone] {
            clock.sleepFor(limit(seconds), stop);
            once->resumeThrowing(std::make_exception_ptr(SystemTranslationTimeoutError(seconds)));
            work->request_stop();
            timerDone->set_value();
        });
        // Without a limit the operation is not left running: it is told to stop, so the
        // translator it holds is free again, and the caller gets the failure to start.
        if (!timing) {
            work->request_stop();
            std::rethrow_exception(BackgroundThreads::startFailure());
        }
        const TimerRelease release{timerStop, timerGone};
        // Runs at once when `cancel` is already requested; its destructor waits for a callback
        // that is running on another thread, so nothing here outlives this call.
        std::stop_callback onCancel(std::move(cancel), [once, work] {
            once->resumeThrowing(std::make_exception_ptr(CancellationError{}));
            work->request_stop();
        });
        return answer.get();
    }

private:
    // Stops the timer and waits until it has stopped using the clock, on every way out.
    struct TimerRelease {
        std::stop_source& stop;
        std::future<void>& gone;
        ~TimerRelease() {
            stop.request_stop();
            gone.wait();
        }
    };

    // Whole seconds as a sleep. Limits beyond a century mean "no limit" and are capped there,
    // so that no clock arithmetic overflows.
    static std::chrono::nanoseconds limit(std::uint64_t seconds) {
        constexpr std::uint64_t century = 100ull * 365 * 24 * 3600;
        return std::chrono::seconds(
            static_cast<std::int64_t>(seconds < century ? seconds : century));
    }
};

} // namespace quillora
