#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace quillora {

// A bound on what one thread has handed another and the other has not yet taken, in bytes.
// The sender claims what an item costs before it hands the item over and hands over nothing
// when the claim is refused; the claim travels with the item and gives its bytes back when it
// is destroyed, wherever that happens (the item ran, or was dropped unrun). Lock-free: a claim
// is one compare-and-swap loop on the total, a release one subtraction, so no thread ever waits
// for another here. Any thread.
class HandOffBudget {
    struct State {
        explicit State(std::size_t bytes) : capacity(bytes) {}
        const std::size_t capacity;
        std::atomic<std::size_t> claimed{0};
    };

public:
    // A share of the budget; movable, released on destruction. It keeps the budget's count
    // alive, so it may outlive the budget object itself.
    class Claim {
    public:
        Claim(Claim&& other) noexcept
            : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}
        Claim& operator=(Claim&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
                bytes_ = std::exchange(other.bytes_, 0);
            }
            return *this;
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() { release(); }
        std::size_t bytes() const { return bytes_; }

    private:
        friend class HandOffBudget;
        Claim(std::shared_ptr<State> state, std::size_t bytes)
            : state_(std::move(state)), bytes_(bytes) {}
        void release() {
            if (state_) state_->claimed.fetch_sub(bytes_, std::memory_order_acq_rel);
            state_.reset();
            bytes_ = 0;
        }
        std::shared_ptr<State> state_;
        std::size_t bytes_;
    };

    explicit HandOffBudget(std::size_t capacityBytes)
        : state_(std::make_shared<State>(capacityBytes)) {}

    // A claim on `bytes`, or none when they do not fit beside what is claimed now.
    std::optional<Claim> claim(std::size_t bytes) {
        std::size_t now = state_->claimed.load(std::memory_order_relaxed);
        do {
            if (bytes > state_->capacity || now > state_->capacity - bytes) return std::nullopt;
        } while (!state_->claimed.compare_exchange_weak(now, now + bytes, std::memory_order_acq_rel,
                                                        std::memory_order_relaxed));
        return Claim(state_, bytes);
    }

    std::size_t claimed() const { return state_->claimed.load(std::memory_order_acquire); }
    std::size_t capacity() const { return state_->capacity; }

private:
    std::shared_ptr<State> state_;
};

} // namespace quillora
