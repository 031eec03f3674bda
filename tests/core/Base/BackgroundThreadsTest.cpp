// The end of a background thread: it counts as ended once it has exited, past the clean-up the
// libraries run at a thread's exit (a toolkit's per-thread data goes there, as a thread-specific
// value's destructor), and a wait for it keeps its bound.

#include "core/Base/BackgroundThreads.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// A value of the thread's own that a library leaves for the thread's exit, the way Qt keeps the
// data of a thread that made a QObject: `atExit` runs as its destructor, after the work.
class ExitCleanUp {
public:
    explicit ExitCleanUp(std::function<void()> atExit) : atExit_(std::move(atExit)) {}
    // Leaves this clean-up for the exit of the calling thread.
    void leaveForThisThreadsExit() { pthread_setspecific(key(), this); }

private:
    static pthread_key_t key() {
        static const pthread_key_t created = [] {
            pthread_key_t k{};
            pthread_key_create(
                &k, [](void* cleanUp) { static_cast<ExitCleanUp*>(cleanUp)->atExit_(); });
            return k;
        }();
        return created;
    }

    std::function<void()> atExit_;
};

// A flag with a wait for it.
class Flag {
public:
    void set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return set_; });
    }
    bool isSet() {
        std::lock_guard lock(mutex_);
        return set_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// Lines of /proc/self/maps: every thread stack not given back is a mapping of its own.
long mappings() {
    std::ifstream maps("/proc/self/maps");
    long lines = 0;
    for (std::string line; std::getline(maps, line);)
        ++lines;
    return lines;
}

} // namespace

// The clean-up at a thread's exit runs after its work has returned. A wait that returned
// before it would let the program destroy what the clean-up touches (the application object)
// while it runs. The clean-up gives the waiter a moment to return first, so that a wait that
// does not cover it is caught in every round.
TEST(BackgroundThreads, aWaitReturnsOnlyOnceTheThreadsExitCleanUpIsOver) {
    ASSERT_TRUE(BackgroundThreads::waitForAll(5s));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Flag waitReturned;
        Flag cleanedUp;
        std::optional<bool> cleanUpSawTheWaitReturn;
        ExitCleanUp cleanUp([&] {
            cleanUpSawTheWaitReturn = waitReturned.waitFor(50ms);
            cleanedUp.set();
        });
        ASSERT_TRUE(BackgroundThreads::start([&] { cleanUp.leaveForThisThreadsExit(); }));
        ASSERT_TRUE(BackgroundThreads::waitForAll(10s));
        waitReturned.set();
        ASSERT_TRUE(cleanedUp.waitFor(10s)) << "the clean-up never ran";
        EXPECT_FALSE(*cleanUpSawTheWaitReturn) << "the wait returned while the thread still ended";
        EXPECT_EQ(BackgroundThreads::running(), 0);
    }
}

// A thread held in its exit (a clean-up that waits for something that does not come) keeps the
// wait to its bound, stays counted, and is waited for again later.
TEST(BackgroundThreads, aThreadHeldInItsExitKeepsTheWaitToItsBoundAndIsWaitedForLater) {
    ASSERT_TRUE(BackgroundThreads::waitForAll(5s));
    Flag release;
    Flag workDone;
    ExitCleanUp cleanUp([&] { release.waitFor(60s); });
    ASSERT_TRUE(BackgroundThreads::start([&] {
        cleanUp.leaveForThisThreadsExit();
        workDone.set();
    }));
    ASSERT_TRUE(workDone.waitFor(10s));
    EXPECT_FALSE(BackgroundThreads::waitForAll(20ms)) << "the thread has not exited";
    EXPECT_EQ(BackgroundThreads::running(), 1);
    EXPECT_FALSE(BackgroundThreads::waitForAll(0ms));
    release.set();
    EXPECT_TRUE(BackgroundThreads::waitForAll(10s));
    EXPECT_EQ(BackgroundThreads::running(), 0);
}

// Threads that exit are counted out without a wait for all (the count reaches 0 by itself, as
// the tests that poll it rely on), and a long-running program that starts thousands of them
// keeps no stack of theirs.
TEST(BackgroundThreads, exitedThreadsAreCountedOutAndLeaveNoStackBehind) {
    ASSERT_TRUE(BackgroundThreads::waitForAll(5s));
    const long before = mappings();
    constexpr int kThreads = 400;
    for (int i = 0; i < kThreads; ++i) {
        Flag done;
        ASSERT_TRUE(BackgroundThreads::start([&] { done.set(); }));
        ASSERT_TRUE(done.waitFor(10s));
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (BackgroundThreads::running() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(BackgroundThreads::running(), 0);
    EXPECT_LT(mappings() - before, kThreads / 4) << "stacks of exited threads are still mapped";
}
