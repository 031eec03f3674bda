// Privacy mode as the one network session enforces it, against a real loopback server.
#include "NetworkTestSupport.hpp"
#include "tests/support/TempDir.hpp"

#include <future>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

class PrivacyModeTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        server.on("GET", "/ping", Reply::text(200, "pong"));
        PrivacyGuard::shared().resetBlockedCount();
    }

    // Expects `call` to fail with the privacy refusal, and not as a URL-loading error.
    template <class F> void expectRefused(F&& call) {
        try {
            call();
            ADD_FAILURE() << "the request was not refused";
        } catch (const URLError& error) {
            ADD_FAILURE() << "refused as a URL error (" << error.code() << ") instead of privacy";
        } catch (const DomainError& error) {
            EXPECT_EQ(error.domain(), "Quillora.Privacy");
            EXPECT_EQ(error.code(), -1009);
            EXPECT_EQ(error.message(), "隐私模式已开启，已拦截网络请求");
        }
    }
};

} // namespace

TEST_F(PrivacyModeTest, refusesEveryKindOfRequestBeforeAnythingIsSentAndCountsEach) {
    TempDir dir;
    PrivacyGuard::shared().setPrivacyMode(true);
    bool calledBack = false;

    expectRefused([&] { session.data(quickRequest(server.url("/ping"))); });
    EXPECT_EQ(PrivacyGuard::shared().blockedRequestCount(), 1);
    expectRefused([&] {
        session.stream(
            quickRequest(server.url("/ping")), [&](const HTTPResponse&) { calledBack = true; },
            [&](std::string_view) { return calledBack = true; });
    });
    EXPECT_EQ(PrivacyGuard::shared().blockedRequestCount(), 2);
    expectRefused([&] {
        session.download(quickRequest(server.url("/ping")), dir / "file", 0,
                         [&](std::uint64_t, std::optional<std::uint64_t>) { calledBack = true; });
    });
    EXPECT_EQ(PrivacyGuard::shared().blockedRequestCount(), 3);
    // Refused before the request is even looked at: a malformed one counts the same.
    expectRefused([&] { session.data(quickRequest("ftp://127.0.0.1/")); });
    EXPECT_EQ(PrivacyGuard::shared().blockedRequestCount(), 4);

    EXPECT_FALSE(calledBack);
    EXPECT_FALSE(std::filesystem::exists(dir / "file"));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PrivacyModeTest, resetThenOneRefusalLeavesTheCounterAtOne) {
    PrivacyGuard::shared().setPrivacyMode(true);
    expectRefused([&] { session.data(quickRequest(server.url("/ping"))); });
    expectRefused([&] { session.data(quickRequest(server.url("/ping"))); });
    PrivacyGuard::shared().resetBlockedCount();
    expectRefused([&] { session.data(quickRequest(server.url("/ping"))); });
    EXPECT_EQ(PrivacyGuard::shared().blockedRequestCount(), 1);
}

TEST_F(PrivacyModeTest, offLetsRequestsThroughWithoutCounting) {
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(session.data(quickRequest(server.url("/ping"))).body, "pong");
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(PrivacyGuard::shared().blockedRequestCount(), 0);

    // Switching it off again after a refusal lets the next request through.
    PrivacyGuard::shared().setPrivacyMode(true);
    expectRefused([&] { session.data(quickRequest(server.url("/ping"))); });
    PrivacyGuard::shared().setPrivacyMode(false);
    EXPECT_EQ(session.data(quickRequest(server.url("/ping"))).status, 200);
    EXPECT_EQ(PrivacyGuard::shared().blockedRequestCount(), 1);
}

TEST_F(PrivacyModeTest, switchIsReadOnceAtTheStartOfEachRequest) {
    // The first hop is held until the switch is on; its redirect and the final answer still
    // belong to the request that passed the check.
    auto gate = Gate::make();
    server.on("GET", "/slow", Reply::redirect(302, "/ping").withHeadGate(gate));
    auto pending = std::async(std::launch::async,
                              [&] { return session.data(quickRequest(server.url("/slow"))); });
    ASSERT_TRUE(server.waitForRequests(1, 2s));
    PrivacyGuard::shared().setPrivacyMode(true);
    gate->open();

    const HTTPResponse response = pending.get();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "pong");
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(PrivacyGuard::shared().blockedRequestCount(), 0);

    expectRefused([&] { session.data(quickRequest(server.url("/ping"))); });
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(PrivacyGuard::shared().blockedRequestCount(), 1);
}
