// The privacy page's self-test against a real loopback listener: with privacy mode on the
// probe is refused and counted before anything leaves; with it off nothing is sent at all.
#include "core/Privacy/PrivacySelfTest.hpp"
#include "NetworkTestSupport.hpp"
#include "core/Base/BackgroundThreads.hpp"
#include "core/Base/MainThread.hpp"

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {
class PrivacySelfTestTest : public SessionTest {
protected:
    std::shared_ptr<ManualMainThread> mainThread = std::make_shared<ManualMainThread>();
    ScopedMainThread scope{mainThread};
};
} // namespace

TEST_F(PrivacySelfTestTest, withPrivacyModeOnTheProbeIsCountedAndTheListenerSeesNothing) {
    PrivacyGuard::shared().setPrivacyMode(true);
    PrivacyGuard::shared().recordBlocked(); // an earlier refusal: the test starts from 0
    const PrivacySelfTest selfTest(server.url("/probe"));
    auto owner = std::make_shared<int>(0);
    std::optional<std::int64_t> shown;

    ASSERT_TRUE(selfTest.run(owner, [&](std::int64_t blocked) { shown = blocked; }));
    ASSERT_TRUE(mainThread->runUntil([&] { return shown.has_value(); }, 5s));
    EXPECT_EQ(*shown, 1);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PrivacySelfTestTest, withPrivacyModeOffNothingIsSentAndNothingReported) {
    PrivacyGuard::shared().recordBlocked();
    const std::int64_t before = PrivacyGuard::shared().blockedRequestCount();
    const PrivacySelfTest selfTest(server.url("/probe"));
    bool reported = false;

    EXPECT_FALSE(selfTest.run(std::make_shared<int>(0), [&](std::int64_t) { reported = true; }));
    EXPECT_TRUE(BackgroundThreads::waitForAll(2s));
    mainThread->runPending();
    EXPECT_FALSE(reported);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(PrivacyGuard::shared().blockedRequestCount(), before) << "the count is kept";
}

TEST_F(PrivacySelfTestTest, aResultForAnOwnerThatIsGoneIsDropped) {
    PrivacyGuard::shared().setPrivacyMode(true);
    const PrivacySelfTest selfTest(server.url("/probe"));
    bool reported = false;
    auto owner = std::make_shared<int>(0);
    ASSERT_TRUE(selfTest.run(owner, [&](std::int64_t) { reported = true; }));
    owner.reset(); // the pane was left before the probe ended
    EXPECT_TRUE(BackgroundThreads::waitForAll(5s));
    mainThread->runPending();
    EXPECT_FALSE(reported);
}

// Many self-tests at once from the main thread: every one reports exactly once, and none
// reaches the listener.
TEST_F(PrivacySelfTestTest, thousandsOfRoundsEachReportOnceAndSendNothing) {
    PrivacyGuard::shared().setPrivacyMode(true);
    const PrivacySelfTest selfTest(server.url("/probe"));
    auto owner = std::make_shared<int>(0);
    constexpr int rounds = 2000;
    int reports = 0;
    for (int i = 0; i < rounds; ++i) {
        ASSERT_TRUE(selfTest.run(owner, [&](std::int64_t blocked) {
            EXPECT_GE(blocked, 1);
            ++reports;
        }));
        if (i % 64 == 0) mainThread->runPending();
    }
    ASSERT_TRUE(mainThread->runUntil([&] { return reports == rounds; }, 30s)) << reports;
    EXPECT_TRUE(BackgroundThreads::waitForAll(5s));
    EXPECT_EQ(server.requestCount(), 0u);
}
