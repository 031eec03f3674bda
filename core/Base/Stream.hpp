#pragma once

#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Errors/DomainError.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace quillora {

namespace detail {
template <class T> struct StreamState {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<T> buffer; // unbounded: the producer never waits for the consumer
    bool ended = false;
    std::exception_ptr error;
    std::stop_source stop; // requested when the consumer cancels or drops the stream
};
} // namespace detail

// Raised to the consumer when a producer went away without ending its stream.
class BrokenStreamError : public DomainError {
public:
    static constexpr const char* errorDomain = "Quillora.Stream";

    BrokenStreamError() : DomainError(errorDomain, 0, "数据流意外中断") {}
};

// The writing end of a stream. Owned by the producing work; thread-safe.
template <class T> class StreamProducer {
public:
    explicit StreamProducer(std::shared_ptr<detail::StreamState<T>> state)
        : state_(std::move(state)) {}
    StreamProducer(StreamProducer&&) noexcept = default;
    StreamProducer& operator=(StreamProducer&&) noexcept = default;
    StreamProducer(const StreamProducer&) = delete;
    StreamProducer& operator=(const StreamProducer&) = delete;
    // A producer that goes away without ending the stream ends it with BrokenStreamError, so
    // that no consumer ever waits forever.
    ~StreamProducer() {
        if (state_) fail(std::make_exception_ptr(BrokenStreamError{}));
    }

    // Appends a chunk. Returns false (and drops the chunk) once the consumer has cancelled:
    // the producer should then stop.
    bool push(T value) {
        std::lock_guard lock(state_->mutex);
        if (state_->ended || state_->stop.stop_requested()) return false;
        state_->buffer.push_back(std::move(value));
        state_->changed.notify_all();
        return true;
    }
    // Ends the stream normally; the consumer reads what is buffered, then the end.
    void finish() { end(nullptr); }
    // Ends the stream with an error, raised to the consumer after the buffered chunks.
    void fail(std::exception_ptr error) { end(std::move(error)); }
    template <class E> void fail(E error) { end(std::make_exception_ptr(std::move(error))); }

    // Requested when the consumer cancels or drops the stream.
    std::stop_token stopToken() const { return state_->stop.get_token(); }
    bool isCancelled() const { return state_->stop.stop_requested(); }

private:
    void end(std::exception_ptr error) {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->ended) {
                state_->ended = true;
                state_->error = std::move(error);
            }
            state_->changed.notify_all();
        }
        state_.reset();
    }

    std::shared_ptr<detail::StreamState<T>> state_;
};

// The reading end of a stream of chunks, handed to the consumer at once while the producer
// works elsewhere. Move-only. Dropping or cancelling it tells the producer to stop.
template <class T> class Stream {
public:
    explicit Stream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}
    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { cancel(); }

    // Blocks until the next chunk. Absent at the normal end (and after cancel()); throws the
    // producer's error at an error end; throws CancellationError when `wait` is stopped
    // while nothing is buffered (the stream itself stays usable).
    std::optional<T> next(std::stop_token wait = {}) {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        bool ready = state_->changed.wait(lock, wait, [&] {
            return !state_->buffer.empty() || state_->ended || state_->stop.stop_requested();
        });
        if (!state_->buffer.empty() && !state_->stop.stop_requested()) {
            T value = std::move(state_->buffer.front());
            state_->buffer.pop_front();
            return value;
        }
        if (!ready) throw CancellationError{};
        if (state_->stop.stop_requested()) return std::nullopt;
        if (state_->error) {
            auto error = state_->error;
            state_->error = nullptr; // raise once; later reads see the end
            std::rethrow_exception(error);
        }
        return std::nullopt;
    }

    // Reads to the end and returns every chunk; throws what next() throws.
    std::vector<T> collect(std::stop_token wait = {}) {
        std::vector<T> all;
        while (auto chunk = next(wait))
            all.push_back(std::move(*chunk));
        return all;
    }

    // Tells the producer to stop and discards what is buffered. Idempotent.
    void cancel() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->stop.request_stop();
        state_->buffer.clear();
        state_->changed.notify_all();
    }

private:
    std::shared_ptr<detail::StreamState<T>> state_;
};

// A connected pair: hand the producer to the work and return the stream to the caller.
template <class T> std::pair<StreamProducer<T>, Stream<T>> makeStream() {
    auto state = std::make_shared<detail::StreamState<T>>();
    return {StreamProducer<T>(state), Stream<T>(state)};
}

// Starts `body(producer)` on a background thread and returns the stream at once. The body
// ends the stream itself or, by returning, ends it normally; an exception ends it with that
// error. The body sees the consumer's cancellation through producer.stopToken(). When no
// thread can be started the stream ends at once with BackgroundThreads::startFailure().
template <class T, class Body> Stream<T> launchStream(Body body) {
    auto [producer, stream] = makeStream<T>();
    auto shared = std::make_shared<StreamProducer<T>>(std::move(producer));
    const bool started =
        BackgroundThreads::start([producer = shared, body = std::move(body)]() mutable {
            try {
                body(*producer);
                producer->finish();
            } catch (...) {
                producer->fail(std::current_exception());
            }
        });
    if (!started) shared->fail(BackgroundThreads::startFailure());
    return std::move(stream);
}

} // namespace quillora
