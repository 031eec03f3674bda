#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillora::platform::llm {

// A fixed set of threads for the data-parallel loops of the model runtime (one matrix product is
// one parallelFor, a "round"). The caller of parallelFor works too, so a pool of N threads starts
// N-1 workers. Workers spin briefly between rounds and then sleep on a futex: a decode step
// issues about a hundred short rounds and a sleep/wake per round would cost more than the round.
//
// Each round cuts [0, count) into slices the same way every time it is given the same count, and
// thread t runs its own slices first, so a matrix product that recurs every token streams the
// same rows on the same thread. A thread done with its own slices takes those another thread has
// not started, so one descheduled worker delays a round by at most the slice it is running.
// Why this cannot deadlock or lose a wake-up is argued at the top of ThreadPool.cpp.
class ThreadPool {
public:
    using Body = std::function<void(std::size_t begin, std::size_t end)>;

    // Most slices a round may have (threads × slicesPerThread is capped to it).
    static constexpr unsigned kMaxSlices = 4095;

    explicit ThreadPool(unsigned threads);
    // Stops and joins the workers. Must not run while a parallelFor on this pool is running.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process-wide pool, one thread per physical core this process may run on (at least 1).
    static ThreadPool& shared();

    unsigned size() const { return threads_; }

    // Calls body on disjoint ranges that together cover [0, count) exactly once, and returns when
    // all have run. The body is borrowed for the length of the call. slicesPerThread > 1 cuts
    // finer slices, for loops whose items differ in cost. A call from inside a body (or from a
    // worker) runs inline on the calling thread, so nesting cannot deadlock. The first exception
    // thrown by a body is rethrown here after every running slice has finished; slices not yet
    // started are skipped, which is how a caller abandons a round. Calls from different threads
    // are served one at a time.
    void parallelFor(std::size_t count, const Body& body, unsigned slicesPerThread = 1);
    // Any other callable is passed on by reference: a Body holding one reference fits
    // std::function's inline buffer, so a round allocates nothing however much the body captures.
    template <class F>
    void parallelFor(std::size_t count, const F& body, unsigned slicesPerThread = 1) {
        const Body byReference = [&body](std::size_t begin, std::size_t end) { body(begin, end); };
        parallelFor(count, byReference, slicesPerThread);
    }

    // The slice [begin, end) of the items that slice `slice` of `slices` covers: what a body is
    // handed. Exposed so that callers can lay data out per thread.
    static std::size_t sliceBegin(std::size_t count, unsigned slices, unsigned slice) {
        // floor(count · slice / slices) without overflow: slices and slice stay below 2^12.
        return count / slices * slice + count % slices * slice / slices;
    }

private:
    // Each thread's claim word on its own cache line: (round tag, next slice, end slice).
    struct alignas(64) Cursor {
        std::atomic<std::uint64_t> word{0};
    };

    void workerLoop(unsigned self);
    // Spins, then sleeps, until the wake word differs from `seen`; returns its new value.
    std::uint32_t awaitWake(std::uint32_t seen);
    // Runs this thread's own unclaimed slices of `round`, then any other thread's.
    void takePart(unsigned self, std::uint64_t round);
    bool claim(unsigned owner, std::uint64_t round, unsigned& slice);
    void runSlice(unsigned slice);
    void awaitCompletion(std::uint32_t slices);

    unsigned threads_;
    std::vector<std::thread> workers_;
    std::unique_ptr<Cursor[]> cursors_;
    std::mutex callMutex_; // one parallelFor at a time per pool

    // The current round, written by the caller before it publishes the round and read by a
    // thread only after it has claimed a slice of that round.
    const Body* body_ = nullptr;
    std::size_t count_ = 0;
    unsigned slices_ = 0;
    std::exception_ptr error_; // written by the one thread that set failed_
    std::atomic<bool> failed_{false};

    alignas(64) std::atomic<std::uint64_t> round_{0};
    // Futex word the workers sleep on: bumped once per round and once to stop.
    alignas(64) std::atomic<std::uint32_t> wake_{0};
    std::atomic<std::uint32_t> sleepers_{0};
    std::atomic<bool> stopping_{false};
    // Slices of the current round finished (futex word the caller sleeps on).
    alignas(64) std::atomic<std::uint32_t> done_{0};
    std::atomic<std::uint32_t> callerSleeping_{0};
};

} // namespace quillora::platform::llm
