// Why this pool cannot deadlock or lose a wake-up.
//
// A round is published by the caller alone (callMutex_): it writes the job (body_, count_,
// slices_, failed_, error_), resets done_, stores every thread's cursor as (round, first slice,
// end slice), stores round_ (release) and bumps wake_. A thread may run slice s of round r only
// after a compare-exchange on the owner's cursor from (r, s, e) to (r, s+1, e); the caller
// rewrites a cursor only after the previous round is complete, so a thread that still believes in
// an older round fails its exchange (the tag differs; rounds are 64-bit counters, the tag their
// low 40 bits, so a false match needs a thread stalled for 2^40 rounds) and touches nothing of
// the new job. A successful claim happens-after the caller's job writes (acquire on round_) and
// every write of the slice happens-before the caller returns (release increment of done_,
// acquire load by the caller), so rounds never see each other's state.
//
// No deadlock: the caller itself claims every slice it can, its own first, then everyone
// else's. When it has no more to claim, each remaining slice is being run by a thread that has
// already claimed it, so the caller waits only for running bodies, never for a worker to wake
// up. A body that calls parallelFor runs the inner loop inline (tInsidePool), so no thread ever
// waits for work queued behind itself.
//
// No lost wake-up, for either sleeper. Both sleeps follow the same pattern: the sleeper
// announces itself (sleepers_ += 1, or callerSleeping_ = 1), then re-reads the word, then calls
// FUTEX_WAIT with the value it read; the waker changes the word (wake_ += 1, or done_ reaching
// slices_), then reads the announcement and calls FUTEX_WAKE if it is set. All four are
// sequentially consistent, so in their single total order either the sleeper's re-read comes
// after the waker's change (it sees the new value and does not sleep) or the waker's read comes
// after the announcement (it calls FUTEX_WAKE). In the second case the kernel closes the gap
// between the re-read and the sleep: FUTEX_WAIT compares the word with the value read and
// queues the thread atomically under the futex's lock, so if the change came first the wait
// returns at once, and otherwise the waiter is queued before FUTEX_WAKE looks for it. Every
// sleep is in a loop on the word, so a spurious or stale wake-up (a late FUTEX_WAKE of an
// earlier round) only costs a re-check. Stopping bumps wake_ and wakes every sleeper in the
// same way, and the destructor joins the workers before any member is destroyed.
#include "platform/llm/ThreadPool.hpp"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace quillora::platform::llm {
namespace {

// Set on pool workers for good and on a caller while its parallelFor runs: a parallelFor seen on
// such a thread runs inline instead of waiting for threads that are busy running its caller.
thread_local bool tInsidePool = false;

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex words are plain 32-bit integers");

void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            nullptr, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t>& word, int waiters) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, waiters,
            nullptr, nullptr, 0);
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// How long an idle worker keeps polling before it sleeps: long enough to bridge the gap between
// two matrix products of one decode step and the sampling between two steps, short enough not
// to burn a core between requests.
constexpr auto kWorkerSpin = std::chrono::microseconds(400);
// How long a caller whose slices are all claimed polls for the running ones before it sleeps.
// Short: on a machine with more busy threads than cores the slice it waits for needs a core.
constexpr auto kCallerSpin = std::chrono::microseconds(50);

// Polls `done()` for about `budget`, reading the clock only every few dozen polls.
template <class Done> bool spinUntil(Done done, std::chrono::microseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (unsigned spin = 1;; ++spin) {
        if (done()) return true;
        cpuRelax();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() > deadline) return done();
    }
}

// The cursor word: bits 24-63 the round's low 40 bits, 12-23 the next slice, 0-11 the end.
constexpr int kRoundShift = 24;
constexpr std::uint64_t kRoundMask = (std::uint64_t{1} << 40) - 1;
constexpr std::uint64_t kNextOne = std::uint64_t{1} << 12;

std::uint64_t cursorWord(std::uint64_t round, unsigned next, unsigned end) {
    return ((round & kRoundMask) << kRoundShift) | (static_cast<std::uint64_t>(next) << 12) | end;
}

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

ThreadPool::ThreadPool(unsigned threads)
    : threads_(std::clamp(threads, 1u, kMaxSlices)), cursors_(new Cursor[threads_]) {
    workers_.reserve(threads_ - 1);
    try {
        for (unsigned i = 1; i < threads_; ++i)
            workers_.emplace_back([this, i] { workerLoop(i); });
    } catch (...) {
        // Threads that did start must not outlive the members they use.
        stopping_.store(true);
        wake_.fetch_add(1);
        futexWake(wake_, INT_MAX);
        for (auto& worker : workers_)
            worker.join();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    stopping_.store(true);
    wake_.fetch_add(1);
    futexWake(wake_, INT_MAX);
    for (auto& worker : workers_)
        worker.join();
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(physicalCores());
    return pool;
}

void ThreadPool::parallelFor(std::size_t count, const Body& body, unsigned slicesPerThread) {
    if (count == 0) return;
    if (tInsidePool || workers_.empty() || count == 1) {
        body(0, count);
        return;
    }

    std::lock_guard call(callMutex_);
    tInsidePool = true;
    const std::uint64_t perThread = std::max(1u, slicesPerThread);
    const auto slices =
        static_cast<unsigned>(std::min<std::uint64_t>({threads_ * perThread, kMaxSlices, count}));
    body_ = &body;
    count_ = count;
    slices_ = slices;
    error_ = nullptr;
    failed_.store(false, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    const std::uint64_t round = round_.load(std::memory_order_relaxed) + 1;
    // Thread t owns a contiguous run of slices, the same run whenever the slice count is the same.
    for (unsigned t = 0; t < threads_; ++t) {
        const auto first = static_cast<unsigned>(sliceBegin(slices, threads_, t));
        const auto end = static_cast<unsigned>(sliceBegin(slices, threads_, t + 1));
        cursors_[t].word.store(cursorWord(round, first, end), std::memory_order_relaxed);
    }
    round_.store(round, std::memory_order_release);
    wake_.fetch_add(1);
    if (sleepers_.load() > 0) futexWake(wake_, INT_MAX);

    takePart(0, round);
    awaitCompletion(slices);

    body_ = nullptr;
    tInsidePool = false;
    if (failed_.load(std::memory_order_relaxed)) {
        auto error = std::exchange(error_, nullptr);
        std::rethrow_exception(error);
    }
}

bool ThreadPool::claim(unsigned owner, std::uint64_t round, unsigned& slice) {
    auto& word = cursors_[owner].word;
    std::uint64_t current = word.load(std::memory_order_acquire);
    for (;;) {
        if ((current >> kRoundShift) != (round & kRoundMask)) return false;
        const auto next = static_cast<unsigned>((current >> 12) & 0xFFF);
        const auto end = static_cast<unsigned>(current & 0xFFF);
        if (next >= end) return false;
        if (word.compare_exchange_weak(current, current + kNextOne, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
            slice = next;
            return true;
        }
    }
}

void ThreadPool::takePart(unsigned self, std::uint64_t round) {
    unsigned slice = 0;
    for (unsigned i = 0; i < threads_; ++i) {
        const unsigned owner = self + i < threads_ ? self + i : self + i - threads_;
        while (claim(owner, round, slice))
            runSlice(slice);
    }
}

void ThreadPool::runSlice(unsigned slice) {
    // Claimed, so the job is this round's and stays put until done_ counts this slice.
    if (!failed_.load(std::memory_order_relaxed)) {
        const std::size_t begin = sliceBegin(count_, slices_, slice);
        const std::size_t end = sliceBegin(count_, slices_, slice + 1);
        if (begin < end) {
            try {
                (*body_)(begin, end);
            } catch (...) {
                if (!failed_.exchange(true, std::memory_order_relaxed))
                    error_ = std::current_exception();
            }
        }
    }
    const std::uint32_t slices = slices_;
    if (done_.fetch_add(1) + 1 == slices && callerSleeping_.load()) futexWake(done_, 1);
}

void ThreadPool::awaitCompletion(std::uint32_t slices) {
    auto complete = [&] { return done_.load(std::memory_order_acquire) == slices; };
    if (spinUntil(complete, kCallerSpin)) return;
    callerSleeping_.store(1);
    for (std::uint32_t seen; (seen = done_.load()) != slices;)
        futexWait(done_, seen);
    callerSleeping_.store(0, std::memory_order_relaxed);
}

std::uint32_t ThreadPool::awaitWake(std::uint32_t seen) {
    auto changed = [&] { return wake_.load(std::memory_order_acquire) != seen; };
    if (!spinUntil(changed, kWorkerSpin)) {
        sleepers_.fetch_add(1);
        while (wake_.load() == seen)
            futexWait(wake_, seen);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
    return wake_.load(std::memory_order_acquire);
}

void ThreadPool::workerLoop(unsigned self) {
    tInsidePool = true;
    std::uint32_t seen = 0; // wake_ cannot move before the constructor has returned
    for (;;) {
        seen = awaitWake(seen);
        if (stopping_.load()) return;
        takePart(self, round_.load(std::memory_order_acquire));
    }
}

} // namespace quillora::platform::llm
