#include "platform/llm/ThreadPool.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace quillora::platform::llm {
namespace {

// Set on pool workers for good and on a caller while its parallelFor runs: a parallelFor seen on
// such a thread runs inline instead of waiting for threads that are busy running its caller.
thread_local bool tInsidePool = false;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// How long an idle worker keeps polling before it sleeps; long enough to bridge the gap between
// two matrix products of one decode step, short enough not to burn a core between requests.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(300);

int readInt(const std::string& path) {
    std::ifstream in(path);
    int value = -1;
    in >> value;
    return in ? value : -1;
}

// Physical cores among the CPUs this process may run on: hyper-thread siblings share the
// execution units and the memory path, so a second thread per core only adds contention.
unsigned physicalCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return std::max(1u, std::thread::hardware_concurrency());
    }
    std::set<std::pair<int, int>> cores;
    unsigned logical = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        ++logical;
        const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        const int package = readInt(base + "physical_package_id");
        const int core = readInt(base + "core_id");
        if (core < 0) {
            cores.emplace(-1, cpu); // no topology: count the logical CPU
        } else {
            cores.emplace(package, core);
        }
    }
    const auto count = static_cast<unsigned>(cores.empty() ? logical : cores.size());
    return std::max(1u, count);
}

} // namespace

ThreadPool::ThreadPool(unsigned threads) {
    const unsigned total = std::max(1u, threads);
    workers_.reserve(total - 1);
    for (unsigned i = 1; i < total; ++i) {
        workers_.emplace_back([this] { workerLoop(); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(sleepMutex_);
        stopping_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(physicalCores());
    return pool;
}

void ThreadPool::parallelFor(std::size_t count,
                             const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0) return;
    if (tInsidePool || workers_.empty() || count == 1) {
        body(0, count);
        return;
    }

    std::lock_guard call(callMutex_);
    tInsidePool = true;
    body_ = &body;
    count_ = count;
    // A few ranges per thread even out threads that start late or run slower.
    grain_ = std::max<std::size_t>(1, (count + size() * 4 - 1) / (size() * 4));
    next_.store(0, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    error_ = nullptr;
    open_.store(true);
    {
        // Under the mutex, so a worker about to sleep either sees the new generation or is woken.
        std::lock_guard lock(sleepMutex_);
        generation_.fetch_add(1);
    }
    if (sleepers_.load() > 0) wake_.notify_all();

    runRanges();
    // Every range is claimed. Wait only for the workers that joined this loop: one that was
    // descheduled on a loaded machine must not hold up the caller, and it sees the loop closed.
    open_.store(false);
    while (joined_.load() != 0)
        cpuRelax();

    body_ = nullptr;
    tInsidePool = false;
    if (error_) {
        auto error = std::exchange(error_, nullptr);
        std::rethrow_exception(error);
    }
}

void ThreadPool::runRanges() {
    const auto& body = *body_;
    const std::size_t count = count_;
    const std::size_t grain = grain_;
    while (!failed_.load(std::memory_order_relaxed)) {
        const std::size_t begin = next_.fetch_add(grain, std::memory_order_relaxed);
        if (begin >= count) break;
        const std::size_t end = std::min(count, begin + grain);
        try {
            body(begin, end);
        } catch (...) {
            std::lock_guard lock(errorMutex_);
            if (!error_) error_ = std::current_exception();
            failed_.store(true, std::memory_order_relaxed);
        }
    }
}

void ThreadPool::workerLoop() {
    tInsidePool = true;
    std::uint64_t seen = 0;
    for (;;) {
        auto ready = [&] {
            return generation_.load(std::memory_order_acquire) != seen ||
                   stopping_.load(std::memory_order_acquire);
        };
        if (!ready()) {
            const auto deadline = std::chrono::steady_clock::now() + kSpinBeforeSleep;
            for (unsigned spin = 1; !ready(); ++spin) {
                cpuRelax();
                if (spin % 64 == 0 && std::chrono::steady_clock::now() > deadline) {
                    std::unique_lock lock(sleepMutex_);
                    sleepers_.fetch_add(1);
                    wake_.wait(lock, ready);
                    sleepers_.fetch_sub(1);
                    break;
                }
            }
        }
        if (stopping_.load(std::memory_order_acquire)) return;
        const std::uint64_t generation = generation_.load();
        seen = generation;
        // Join first, then check the loop is still open and still this one (sequentially
        // consistent, paired with the caller's close-then-count): either the caller waits for
        // this worker, or this worker leaves the loop's state alone.
        joined_.fetch_add(1);
        if (open_.load() && generation_.load() == generation) runRanges();
        joined_.fetch_sub(1);
    }
}

} // namespace quillora::platform::llm
