#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillora::platform::llm {

// A fixed set of threads for the data-parallel loops of the model runtime (one matrix product is
// one parallelFor). The caller of parallelFor works too, so a pool of N threads starts N-1
// workers. Workers spin briefly before sleeping: a decode step issues hundreds of short loops
// and a condition-variable wake-up per loop would cost more than the loop itself.
class ThreadPool {
public:
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process-wide pool, one thread per physical core this process may run on (at least 1).
    static ThreadPool& shared();

    unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls body on disjoint ranges that together cover [0, count) exactly once, and returns when
    // all have run. The body is borrowed for the length of the call. A call from inside a body
    // (or from a worker) runs inline on the calling thread, so nesting cannot deadlock. The first
    // exception thrown by a body is rethrown here after every running range has finished; ranges
    // not yet started are skipped. Calls from different threads are served one at a time.
    void parallelFor(std::size_t count,
                     const std::function<void(std::size_t begin, std::size_t end)>& body);

private:
    void workerLoop();
    void runRanges();

    std::vector<std::thread> workers_;
    std::mutex callMutex_; // one parallelFor at a time per pool

    // The current job; written by the caller before generation_ is bumped.
    const std::function<void(std::size_t, std::size_t)>* body_ = nullptr;
    std::size_t count_ = 0;
    std::size_t grain_ = 1;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
    std::mutex errorMutex_;

    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> open_{false};   // ranges of the current loop may still be claimed
    std::atomic<unsigned> joined_{0}; // workers inside the current loop
    std::atomic<bool> stopping_{false};
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::atomic<unsigned> sleepers_{0};
};

} // namespace quillora::platform::llm
