#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace quillora {

// The newest of the values one thread offers another, when only the newest one still waiting
// matters (a later proposal makes an earlier, untaken one moot). An offer replaces the value
// still waiting and hands the replaced one back, so that its sender can be answered at once.
//
// Waking the taker is left to the offerer, with one rule that loses no value: an offer says
// `wake` exactly when no take is pending, and the offerer then arranges one take (posts it to
// the taking thread). Both steps happen under one mutex, so a value is never waiting without a
// take pending for it: an offer before a take is found by that take, an offer after it sees no
// take pending and wakes again. The mutex is held for a move and a flag, never while a value is
// destroyed or anything is called, so nothing can wait on it for long. Any thread.
template <class T> class NewestWaiting {
public:
    struct Offered {
        // The offerer must arrange one take().
        bool wake = false;
        // The value this offer replaced, never to be taken.
        std::optional<T> replaced;
    };

    Offered offer(T value) {
        Offered result;
        std::lock_guard lock(mutex_);
        result.replaced = std::exchange(waiting_, std::optional<T>(std::move(value)));
        result.wake = !takePending_;
        takePending_ = true;
        return result;
    }

    // The value waiting now, if any; the next offer wakes again.
    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        takePending_ = false;
        return std::exchange(waiting_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<T> waiting_;
    bool takePending_ = false;
};

} // namespace quillora
