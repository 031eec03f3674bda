#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"
#include "core/Base/OffMainThread.hpp"
#include "core/Base/Stream.hpp"
#include "core/Errors/FriendlyErrors.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace quillora;
using namespace std::chrono_literals;

namespace {

// The address space the process has mapped now, in bytes.
rlim_t mappedBytes() {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

TEST(BackgroundThreads, aThreadThatCannotStartIsNotCountedAndItsOwnersGetTheFailure) {
    auto loop = std::make_shared<ManualMainThread>();
    ScopedMainThread scope(loop);
    ASSERT_TRUE(BackgroundThreads::waitForAll(5s));
    const long startedBefore = BackgroundThreads::started();
    bool ran = false;
    std::optional<std::optional<int>> answered;
    std::string message;
    std::optional<Stream<int>> stream;
    {
        BackgroundThreads::ScopedStartFailure noThreads;
        EXPECT_FALSE(BackgroundThreads::start([&] { ran = true; }));
        runOffMainThread(
            loop, [&] { return 1; },
            [&](std::optional<int> value, std::exception_ptr error) {
                answered = value;
                message = FriendlyErrors::message(error);
            });
        stream = launchStream<int>([](StreamProducer<int>& out) { out.push(1); });
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(BackgroundThreads::running(), 0);
    EXPECT_EQ(BackgroundThreads::started(), startedBefore);
    EXPECT_TRUE(BackgroundThreads::waitForAll(0ms)) << "a failed start leaves no count to wait on";

    EXPECT_FALSE(answered) << "the failure is posted, never answered inside the caller";
    loop->runPending();
    ASSERT_TRUE(answered);
    EXPECT_FALSE(*answered);
    EXPECT_EQ(message, BackgroundThreads::startFailureMessage);
    try {
        stream->next();
        ADD_FAILURE() << "the stream ends with the failure";
    } catch (const std::exception& error) {
        EXPECT_EQ(FriendlyErrors::message(error), BackgroundThreads::startFailureMessage);
    }

    // The next start works again.
    EXPECT_TRUE(BackgroundThreads::start([&] { ran = true; }));
    EXPECT_TRUE(BackgroundThreads::waitForAll(5s));
    EXPECT_TRUE(ran);
}

namespace {

// Run in a child: starts work with no room in the address space for a thread's stack (but
// room for small allocations). 0 when the start failed and nothing stayed counted.
int startWithACappedAddressSpace() {
    std::function<void()> work = [] {};
    const long before = BackgroundThreads::started();
    const rlim_t cap = mappedBytes() + 1024 * 1024;
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    if (BackgroundThreads::start(std::move(work))) return 1;
    return BackgroundThreads::running() != 0 || BackgroundThreads::started() != before ? 2 : 0;
}

} // namespace

// The system's own refusal: the child sees the failure and ends normally instead of aborting.
TEST(BackgroundThreads, aCappedAddressSpaceFailsTheStartWithoutAborting) {
    ASSERT_TRUE(BackgroundThreads::waitForAll(5s));
    // A fresh process: a forked one reuses the stacks of threads that ran before (glibc keeps
    // them), so its start would need no new mapping and succeed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(startWithACappedAddressSpace()), testing::ExitedWithCode(0), "");
}
