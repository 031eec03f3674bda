// Streaming, idle time-outs, cancellation and the body cap, against a server that writes its
// answer piece by piece.
#include "NetworkTestSupport.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/LineSplitter.hpp"

#include <future>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;
using Code = URLError::Code;
using SteadyClock = std::chrono::steady_clock;

namespace {

class StreamingTest : public SessionTest {};

} // namespace

TEST_F(StreamingTest, eachEventArrivesBeforeTheServerWritesTheNext) {
    // Every event after the first is held by a gate that only the client opens when it has
    // read the previous one: if anything buffered, the stream would stall and time out.
    std::vector<std::shared_ptr<Gate>> gates{Gate::make(), Gate::make(), Gate::make()};
    Reply reply = Reply::sse({R"({"delta":"你"})", R"({"delta":"好"})", "[DONE]"});
    reply.withChunkGate(1, gates[1]).withChunkGate(2, gates[2]);
    server.on("POST", "/v1/chat", reply);

    int heads = 0;
    std::vector<std::string> events;
    LineSplitter lines;
    HTTPRequest request = HTTPRequest::post(server.url("/v1/chat"), "{}", "application/json");
    request.timeout = 3s;
    const HTTPResponse head = session.stream(
        request,
        [&](const HTTPResponse& response) {
            ++heads;
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.header("content-type"), "text/event-stream");
        },
        [&](std::string_view bytes) {
            for (const auto& line : lines.feed(bytes)) {
                if (!line.starts_with("data: ")) continue;
                events.push_back(line.substr(6));
                if (events.size() < gates.size()) gates[events.size()]->open();
            }
            return true;
        });

    EXPECT_EQ(heads, 1);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(events,
              (std::vector<std::string>{R"({"delta":"你"})", R"({"delta":"好"})", "[DONE]"}));
}

TEST_F(StreamingTest, consumerReturningFalseEndsTheStreamWithoutError) {
    Reply reply = Reply::chunkedText({"first", "never"});
    reply.withChunkGate(1, Gate::make()); // never opened: only stopping ends this quickly
    server.on("GET", "/s", reply);
    std::string seen;
    const HTTPResponse head =
        session.stream(quickRequest(server.url("/s")), nullptr, [&](std::string_view bytes) {
            seen += bytes;
            return false;
        });
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(seen, "first");
}

TEST_F(StreamingTest, errorBodiesStreamToo) {
    server.on("GET", "/denied", Reply::json(401, R"({"error":"bad key"})"));
    int status = 0;
    std::string body;
    session.stream(
        quickRequest(server.url("/denied")),
        [&](const HTTPResponse& head) { status = head.status; },
        [&](std::string_view bytes) {
            body += bytes;
            return true;
        });
    EXPECT_EQ(status, 401);
    EXPECT_EQ(body, R"({"error":"bad key"})");
}

TEST_F(StreamingTest, anExceptionFromACallbackStopsTheTransferAndPropagates) {
    Reply reply = Reply::chunkedText({"a", "b"});
    reply.withChunkGate(1, Gate::make());
    server.on("GET", "/s", reply);
    EXPECT_THROW(
        session.stream(quickRequest(server.url("/s")), nullptr,
                       [](std::string_view) -> bool { throw std::runtime_error("parse"); }),
        std::runtime_error);
    EXPECT_THROW(session.stream(
                     quickRequest(server.url("/s")),
                     [](const HTTPResponse&) { throw std::invalid_argument("head"); }, nullptr),
                 std::invalid_argument);
}

TEST_F(StreamingTest, idleTimeOutFiresWhenTheServerStallsBeforeOrWithinTheBody) {
    server.on("GET", "/stall-head", Reply::text(200, "late").withHeadGate(Gate::make()));
    Reply midway = Reply::chunkedText({"part", "rest"});
    midway.withChunkGate(1, Gate::make());
    server.on("GET", "/stall-body", midway);

    HTTPRequest request = quickRequest(server.url("/stall-head"));
    request.timeout = 200ms;
    auto started = SteadyClock::now();
    EXPECT_EQ(urlErrorOf([&] { session.data(request); }), Code::timedOut);
    EXPECT_GE(SteadyClock::now() - started, 190ms);

    request.url = server.url("/stall-body");
    std::string seen;
    EXPECT_EQ(urlErrorOf([&] {
                  session.stream(request, nullptr, [&](std::string_view bytes) {
                      seen += bytes;
                      return true;
                  });
              }),
              Code::timedOut);
    EXPECT_EQ(seen, "part");
}

TEST_F(StreamingTest, aSlowStreamThatKeepsSendingNeverTimesOut) {
    // Twelve pieces 40 ms apart take about half a second, well past the 250 ms time-out,
    // but no gap between them comes near it.
    std::vector<std::string> pieces;
    for (int i = 0; i < 12; ++i)
        pieces.push_back("piece" + std::to_string(i) + ";");
    Reply reply = Reply::chunkedText(pieces);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        reply.withChunkDelay(i, 40ms);
    server.on("GET", "/slow", reply);
    HTTPRequest request = quickRequest(server.url("/slow"));
    request.timeout = 250ms;

    const auto started = SteadyClock::now();
    const HTTPResponse response = session.data(request);
    EXPECT_GT(SteadyClock::now() - started, request.timeout);
    std::string expected;
    for (const auto& piece : pieces)
        expected += piece;
    EXPECT_EQ(response.body, expected);
}

TEST_F(StreamingTest, stopTokenCancelsAStalledRequestAtOnce) {
    server.on("GET", "/stall", Reply::text(200, "late").withHeadGate(Gate::make()));
    Reply midway = Reply::chunkedText({"part", "rest"});
    midway.withChunkGate(1, Gate::make());
    server.on("GET", "/midway", midway);

    for (const std::string& path : std::vector<std::string>{"/stall", "/midway"}) {
        std::stop_source stop;
        std::promise<void> underway; // the request reached the phase where it stalls
        const bool waitsForBody = path == "/midway";
        if (!waitsForBody) server.clearRequests();
        HTTPRequest request = quickRequest(server.url(path));
        request.timeout = 30s;
        auto pending = std::async(std::launch::async, [&] {
            session.stream(
                request, nullptr,
                [&](std::string_view) {
                    underway.set_value();
                    return true;
                },
                stop.get_token());
        });
        if (waitsForBody) {
            ASSERT_EQ(underway.get_future().wait_for(2s), std::future_status::ready);
        } else {
            ASSERT_TRUE(server.waitForRequests(1, 2s));
        }
        const auto cancelled = SteadyClock::now();
        stop.request_stop();
        ASSERT_EQ(pending.wait_for(2s), std::future_status::ready) << path;
        EXPECT_LT(SteadyClock::now() - cancelled, 500ms) << path;
        EXPECT_THROW(pending.get(), CancellationError) << path;
    }

    // A token already stopped sends nothing.
    std::stop_source stopped;
    stopped.request_stop();
    server.clearRequests();
    EXPECT_THROW(session.data(quickRequest(server.url("/stall")), stopped.get_token()),
                 CancellationError);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(StreamingTest, bodyCapStopsTheTransferAtOnce) {
    // Declared too large: refused as soon as the head is in.
    server.on("GET", "/big", Reply::text(200, std::string(5000, 'x')));
    HTTPRequest request = quickRequest(server.url("/big"));
    request.maxBodyBytes = 4999;
    EXPECT_EQ(urlErrorOf([&] { session.data(request); }), Code::dataLengthExceedsMaximum);
    request.maxBodyBytes = 5000;
    EXPECT_EQ(session.data(request).body.size(), 5000u) << "exactly at the cap is fine";

    // Undeclared (chunked): refused when the cap is crossed, without waiting for the rest,
    // which the server would only send after a gate that never opens.
    Reply chunked = Reply::chunkedText({std::string(600, 'a'), std::string(600, 'b'), "rest"});
    chunked.withChunkGate(2, Gate::make());
    server.on("GET", "/chunked", chunked);
    request.url = server.url("/chunked");
    request.maxBodyBytes = 1000;
    request.timeout = 30s;
    const auto started = SteadyClock::now();
    EXPECT_EQ(urlErrorOf([&] { session.data(request); }), Code::dataLengthExceedsMaximum);
    EXPECT_LT(SteadyClock::now() - started, 2s);
    EXPECT_EQ(urlErrorOf([&] { session.stream(request, nullptr, nullptr); }),
              Code::dataLengthExceedsMaximum);
}

TEST_F(StreamingTest, dataCapsBodiesAtThirtyTwoMebibytesByDefault) {
    const std::size_t cap = NetworkService::defaultMaxBodyBytes;
    EXPECT_EQ(cap, 32u * 1024 * 1024);
    server.on("GET", "/huge", Reply::repeated(cap + 1, 'x'));
    EXPECT_EQ(urlErrorOf([&] { session.data(quickRequest(server.url("/huge"))); }),
              Code::dataLengthExceedsMaximum);
}

TEST_F(StreamingTest, aStreamThatNeverEndsIsCutAtTheSameDefaultCap) {
    server.on("GET", "/endless", Reply::endless("", std::string(64 * 1024, '\n')));
    std::uint64_t received = 0;
    EXPECT_EQ(urlErrorOf([&] {
                  session.stream(quickRequest(server.url("/endless")), nullptr,
                                 [&](std::string_view bytes) {
                                     received += bytes.size();
                                     return true;
                                 });
              }),
              Code::dataLengthExceedsMaximum);
    EXPECT_LE(received, NetworkService::defaultMaxBodyBytes);
    EXPECT_GT(received, NetworkService::defaultMaxBodyBytes - 128 * 1024);
}
