// The loopback harness that engine tests build on: scripted replies, the request log, and a
// shutdown that never hangs on a held reply.
#include "NetworkTestSupport.hpp"

#include <future>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Adds nothing to the base fixture, which supplies the server and the session; it gives these
// tests a suite name of their own.
class LoopbackServerTest : public SessionTest {};

} // namespace

TEST_F(LoopbackServerTest, servesQueuedRepliesInOrderThenTheFixedOne) {
    // The fixed reply is registered first yet served last: queued replies for the same route are
    // used up one by one, and after that the fixed one repeats.
    server.on("GET", "/r", Reply::text(200, "fixed"));
    server.enqueue("GET", "/r", Reply::json(500, "{}"));
    server.enqueue("GET", "/r", Reply::text(429, "slow down").withHeader("Retry-After", "1"));
    EXPECT_EQ(session.data(quickRequest(server.url("/r"))).status, 500);
    const HTTPResponse second = session.data(quickRequest(server.url("/r")));
    EXPECT_EQ(second.status, 429);
    EXPECT_EQ(second.header("Retry-After"), "1");
    EXPECT_EQ(session.data(quickRequest(server.url("/r"))).body, "fixed");
    EXPECT_EQ(session.data(quickRequest(server.url("/r"))).body, "fixed");
}

TEST_F(LoopbackServerTest, recordsUnmatchedRequestsAndAnswers404) {
    server.on("GET", "/known", Reply::text(200, "ok"));
    EXPECT_EQ(session.data(quickRequest(server.url("/unknown?a=1"))).status, 404);
    EXPECT_EQ(session.data(quickRequest(server.url("/known"), "POST")).status, 404)
        << "routes match the method too";
    // Stops the test here if the count is off, since the lines below index into the log. Requests
    // that matched no route are logged too, with the path and the query kept apart.
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(server.requests()[0].path, "/unknown");
    EXPECT_EQ(server.requests()[0].query, "a=1");
    EXPECT_EQ(server.requests()[1].method, "POST");
    EXPECT_FALSE(server.requests()[0].hasHeader("REMOTE_ADDR")) << "only headers that were sent";
}

TEST_F(LoopbackServerTest, handlersComputeRepliesFromTheRequest) {
    server.on("POST", "/echo", [](const RecordedRequest& request) {
        // The header is set as "Authorization" and read back in lower case, so the look-up has to
        // ignore case.
        return Reply::json(200, "{\"got\":\"" + request.body + "\",\"auth\":\"" +
                                    request.header("authorization").value_or("") + "\"}");
    });
    HTTPRequest request = HTTPRequest::post(server.url("/echo"), "hi", "text/plain");
    request.setHeader("Authorization", "Bearer t");
    EXPECT_EQ(session.data(request).body, R"({"got":"hi","auth":"Bearer t"})");
}

TEST_F(LoopbackServerTest, waitForRequestsGivesUpAfterItsTimeout) {
    const auto started = SteadyClock::now();
    // No request is sent, so the wait must use up its whole timeout and then report false.
    EXPECT_FALSE(server.waitForRequests(1, 50ms));
    EXPECT_GE(SteadyClock::now() - started, 50ms);
}

TEST(LoopbackServer, destructionDoesNotWaitForHeldReplies) {
    // Declared outside the inner scope so that the server is destroyed first. A future from
    // std::async blocks in its destructor until its task ends, which would otherwise delay the
    // shutdown being timed.
    std::vector<std::future<void>> clients;
    const auto started = SteadyClock::now();
    {
        LoopbackServer server;
        Reply held = Reply::chunkedText({"a", "b"});
        held.withChunkGate(1, Gate::make()); // never opened
        server.on("GET", "/gate", held);
        server.on("GET", "/delay", Reply::text(200, "late").withHeadDelay(60s));
        for (const char* path : {"/gate", "/delay"}) {
            HTTPRequest request = quickRequest(server.url(path));
            // Longer than the 3 seconds allowed below, so a client that merely times out cannot
            // make a hanging shutdown pass.
            request.timeout = 10s;
            // The request is captured by value because the loop's variable is gone before the
            // thread finishes.
            clients.push_back(std::async(std::launch::async, [request] {
                try {
                    NetworkService::session().data(request);
                } catch (const std::exception&) {
                    // The cut connection fails the request; only the timing matters here.
                }
            }));
        }
        // Both requests must have arrived before the server goes away, or there would be no held
        // reply to test.
        ASSERT_TRUE(server.waitForRequests(2, 2s));
    }
    EXPECT_LT(SteadyClock::now() - started, 3s);
    for (auto& client : clients)
        EXPECT_EQ(client.wait_for(3s), std::future_status::ready);
}
