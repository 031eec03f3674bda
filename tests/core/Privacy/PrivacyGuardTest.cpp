/*
 * Checks a privacy switch and a counter of refused requests, mostly on guards local to each test,
 * so no state passes between them. The switch and the counter are independent: resetting one
 * leaves the other alone. Both must also hold up when several threads use one guard without a lock
 * of their own.
 */
#include "core/Privacy/PrivacyGuard.hpp"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace quillora;

TEST(PrivacyGuard, switchStartsOffAndCounterCountsUntilReset) {
    PrivacyGuard guard;
    EXPECT_FALSE(guard.isPrivacyMode());
    EXPECT_EQ(guard.blockedRequestCount(), 0);
    guard.setPrivacyMode(true);
    EXPECT_TRUE(guard.isPrivacyMode());
    for (int i = 0; i < 3; ++i)
        guard.recordBlocked();
    EXPECT_EQ(guard.blockedRequestCount(), 3);
    guard.resetBlockedCount();
    EXPECT_EQ(guard.blockedRequestCount(), 0);
    guard.recordBlocked();
    EXPECT_EQ(guard.blockedRequestCount(), 1);
    EXPECT_TRUE(guard.isPrivacyMode()) << "resetting the counter leaves the switch alone";
}

TEST(PrivacyGuard, refusalErrorIsRecognisedByItsDomain) {
    const DomainError error = PrivacyGuard::refusalError();
    // Callers tell a refusal from other errors by this domain, so its text is pinned here along
    // with the code and message.
    EXPECT_STREQ(PrivacyGuard::errorDomain, "Quillora.Privacy");
    EXPECT_EQ(error.domain(), "Quillora.Privacy");
    EXPECT_EQ(error.code(), -1009);
    EXPECT_EQ(error.message(), "隐私模式已开启，已拦截网络请求");
    EXPECT_STREQ(error.what(), "隐私模式已开启，已拦截网络请求");
}

TEST(PrivacyGuard, countsEveryRefusalWhileOtherThreadsFlipTheSwitch) {
    PrivacyGuard guard;
    constexpr int threads = 8, perThread = 5000;
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&guard, t] {
            for (int i = 0; i < perThread; ++i) {
                guard.recordBlocked();
                // Even-numbered workers write the switch and odd-numbered ones read it, so both
                // overlap with the counting.
                if (t % 2 == 0)
                    guard.setPrivacyMode(i % 2 == 0);
                else
                    (void)guard.isPrivacyMode();
            }
        });
    }
    // Destroying a jthread joins it, so the count is read only after all 8 × 5000 = 40000 calls.
    workers.clear();
    EXPECT_EQ(guard.blockedRequestCount(), threads * perThread);
}
