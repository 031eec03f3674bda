// Streaming, idle time-outs, cancellation and the body cap, against a server that writes its
// answer piece by piece.
#include "NetworkTestSupport.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Base/LineSplitter.hpp"

#include <future>
#include <zlib.h>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;
using Code = URLError::Code;
using SteadyClock = std::chrono::steady_clock;

namespace {

class StreamingTest : public SessionTest {
protected:
    // Streams the answer at `url`, counting the body bytes handed on; the URLError it ends with.
    std::optional<Code> streamCounting(const std::string& url, std::uint64_t& received) {
        // The count is added to `received` and not reset first, so callers start it at 0. The
        // consumer always asks for more, which leaves an error as the only way for the call to
        // pass: a stream that ends normally makes urlErrorOf fail the test and return nothing.
        return urlErrorOf([&] {
            session.stream(quickRequest(url), nullptr, [&](std::string_view bytes) {
                received += bytes.size();
                return true;
            });
        });
    }
};

} // namespace

TEST_F(StreamingTest, eachEventArrivesBeforeTheServerWritesTheNext) {
    // Every event after the first is held by a gate that only the client opens when it has
    // read the previous one: if anything buffered, the stream would stall and time out.
    std::vector<std::shared_ptr<Gate>> gates{Gate::make(), Gate::make(), Gate::make()};
    // Gate n belongs to chunk n. The first chunk is sent freely, so gates[0] stays unattached and
    // serves only to keep the indices aligned.
    Reply reply = Reply::sse({R"({"delta":"你"})", R"({"delta":"好"})", "[DONE]"});
    reply.withChunkGate(1, gates[1]).withChunkGate(2, gates[2]);
    server.on("POST", "/v1/chat", reply);

    int heads = 0;
    std::vector<std::string> events;
    // Kept outside the callback because the bytes of one call need not end at a line break; a line
    // cut in two is completed by the next feed.
    LineSplitter lines;
    HTTPRequest request = HTTPRequest::post(server.url("/v1/chat"), "{}", "application/json");
    request.timeout = 3s;
    const HTTPResponse head = session.stream(
        request,
        [&](const HTTPResponse& response) {
            ++heads;
            // The head has to be reported before any of the body, so no event may have been
            // collected yet.
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.header("content-type"), "text/event-stream");
        },
        [&](std::string_view bytes) {
            for (const auto& line : lines.feed(bytes)) {
                // Server-sent events are separated by blank lines, which carry no data and are
                // skipped here. The prefix that is cut off below is six characters long.
                if (!line.starts_with("data: ")) continue;
                events.push_back(line.substr(6));
                // After the push, the size is the index of the next event: reading the first opens
                // gates[1], reading the second opens gates[2]. After the third the size equals
                // gates.size(), and the check keeps the index in range.
                if (events.size() < gates.size()) gates[events.size()]->open();
            }
            return true;
        });

    EXPECT_EQ(heads, 1);
    EXPECT_EQ(head.status, 200);
    // The body went to the callback piece by piece, so the returned response carries only the
    // head.
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(events,
              (std::vector<std::string>{R"({"delta":"你"})", R"({"delta":"好"})", "[DONE]"}));
}

TEST_F(StreamingTest, consumerReturningFalseEndsTheStreamWithoutError) {
    Reply reply = Reply::chunkedText({"first", "never"});
    reply.withChunkGate(1, Gate::make()); // never opened: only stopping ends this quickly
    server.on("GET", "/s", reply);
    std::string seen;
    // Stopping by returning false counts as a normal end: the head is returned and nothing is
    // thrown. Waiting for the held chunk instead would run into the request's 3 s time-out.
    const HTTPResponse head =
        session.stream(quickRequest(server.url("/s")), nullptr, [&](std::string_view bytes) {
            seen += bytes;
            return false;
        });
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(seen, "first");
}

TEST_F(StreamingTest, errorBodiesStreamToo) {
    // An HTTP error status does not throw. The caller learns of the 401 from the head callback and
    // still gets the explanation in the body.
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
    // With the second piece held back for good, the transfer cannot finish by itself, so the
    // exception has to end it.
    reply.withChunkGate(1, Gate::make());
    server.on("GET", "/s", reply);
    EXPECT_THROW(
        session.stream(quickRequest(server.url("/s")), nullptr,
                       [](std::string_view) -> bool { throw std::runtime_error("parse"); }),
        std::runtime_error);
    // The same holds for the head callback, here without a body consumer. std::invalid_argument is
    // not a std::runtime_error, so this also shows that the exception keeps its own type on the
    // way out.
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
    // Both stalls below use this limit, since the same request is reused with another address.
    request.timeout = 200ms;
    auto started = SteadyClock::now();
    EXPECT_EQ(urlErrorOf([&] { session.data(request); }), Code::timedOut);
    // The lower bound shows that the request really waited before giving up; 10 ms are left for
    // timer rounding.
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
    // The piece sent before the stall must have been handed on although the call then failed. A
    // client that collected the body first would leave this empty.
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
    // Guards the test itself: if the server had sent everything quickly, the body would match
    // without showing that the time-out restarts with each piece.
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
        // A stop request cannot be withdrawn, so each round needs its own source.
        std::stop_source stop;
        std::promise<void> underway; // the request reached the phase where it stalls
        const bool waitsForBody = path == "/midway";
        // A request stalled before its head reaches no callback, so its progress can be seen only
        // at the server. Clearing the log first keeps earlier requests from satisfying the wait.
        if (!waitsForBody) server.clearRequests();
        HTTPRequest request = quickRequest(server.url(path));
        // Far longer than the waits below, so a prompt end can come only from the stop token and
        // not from the idle time-out.
        request.timeout = 30s;
        // The lambda uses this round's locals by reference. That holds even when an ASSERT leaves
        // early: `pending` is declared last, so it is destroyed first, and the destructor of a
        // future from std::async waits for the task.
        auto pending = std::async(std::launch::async, [&] {
            session.stream(
                request, nullptr,
                [&](std::string_view) {
                    // A promise can be set only once, and a second call would throw. The closed
                    // gate holds back "rest", which would otherwise bring one.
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
        // get() rethrows in this thread what the stream call threw in the other one.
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
    // One byte less than the 5000 that the server declares.
    request.maxBodyBytes = 4999;
    EXPECT_EQ(urlErrorOf([&] { session.data(request); }), Code::dataLengthExceedsMaximum);
    request.maxBodyBytes = 5000;
    EXPECT_EQ(session.data(request).body.size(), 5000u) << "exactly at the cap is fine";

    // Undeclared (chunked): refused when the cap is crossed, without waiting for the rest,
    // which the server would only send after a gate that never opens.
    Reply chunked = Reply::chunkedText({std::string(600, 'a'), std::string(600, 'b'), "rest"});
    // The first piece stays under the cap of 1000 with 600 bytes, the second brings the total to
    // 1200 and crosses it, and the third is held back.
    chunked.withChunkGate(2, Gate::make());
    server.on("GET", "/chunked", chunked);
    request.url = server.url("/chunked");
    request.maxBodyBytes = 1000;
    // A long time-out keeps the two possible endings apart: finishing within 2 s can only be the
    // cap at work.
    request.timeout = 30s;
    const auto started = SteadyClock::now();
    EXPECT_EQ(urlErrorOf([&] { session.data(request); }), Code::dataLengthExceedsMaximum);
    EXPECT_LT(SteadyClock::now() - started, 2s);
    // Bytes count towards the cap even when no callback takes them.
    EXPECT_EQ(urlErrorOf([&] { session.stream(request, nullptr, nullptr); }),
              Code::dataLengthExceedsMaximum);
}

TEST_F(StreamingTest, dataCapsBodiesAtThirtyTwoMebibytesByDefault) {
    const std::size_t cap = NetworkService::defaultMaxBodyBytes;
    EXPECT_EQ(cap, 32u * 1024 * 1024);
    // One byte past the cap, on a request that leaves maxBodyBytes alone so that the default
    // applies.
    server.on("GET", "/huge", Reply::repeated(cap + 1, 'x'));
    EXPECT_EQ(urlErrorOf([&] { session.data(quickRequest(server.url("/huge"))); }),
              Code::dataLengthExceedsMaximum);
}

TEST_F(StreamingTest, aSmallCompressedAnswerIsCappedByWhatItUnpacksTo) {
    // 64 MiB of zeros in gzip form, about 64 KB on the wire: one mebibyte deflated up to a full
    // flush comes out the same every time, so the body is made without compressing it all.
    const std::string zeros(1024 * 1024, '\0');
    z_stream stream{};
    // Negative window bits select raw deflate without zlib's own wrapper, because the gzip header
    // and trailer are added by hand below.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // deflateBound is meant for a stream finished in one call; the extra 64 bytes leave room for
    // the flush marker, so a single deflate call can take all the input.
    std::string block(deflateBound(&stream, zeros.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(block.data());
    stream.avail_out = static_cast<uInt>(block.size());
    // A full flush ends on a byte boundary and forgets the earlier input, so copies of the block
    // can be joined and each still unpacks correctly.
    ASSERT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
    block.resize(block.size() - stream.avail_out);
    deflateEnd(&stream);
    // The gzip header holds zero bytes, so its length is passed explicitly; otherwise the string
    // would end at the first of them.
    std::string packed("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
    uLong crc = crc32(0, nullptr, 0);
    for (int i = 0; i < 64; ++i) {
        packed += block;
        // The checksum in a gzip trailer covers the unpacked data, so the zeros are run through it
        // for every copy of the block.
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()),
                    static_cast<uInt>(zeros.size()));
    }
    packed += std::string("\x03\x00", 2); // an empty final block
    // The trailer is the checksum followed by the unpacked length, each as four bytes with the
    // lowest first.
    for (const std::uint32_t word : {static_cast<std::uint32_t>(crc), 64u * 1024 * 1024})
        for (int shift = 0; shift < 32; shift += 8)
            packed += static_cast<char>((word >> shift) & 0xFF);
    // The packed form is far below the cap, so the refusals that follow can only come from
    // counting unpacked bytes.
    ASSERT_LT(packed.size(), 128u * 1024);

    server.on("GET", "/bomb",
              Reply::text(200, packed, "application/json").withHeader("Content-Encoding", "gzip"));
    EXPECT_EQ(urlErrorOf([&] { session.data(quickRequest(server.url("/bomb"))); }),
              Code::dataLengthExceedsMaximum);
    std::uint64_t received = 0;
    EXPECT_EQ(streamCounting(server.url("/bomb"), received), Code::dataLengthExceedsMaximum);
    // The cap also limits what the consumer sees: the excess is not handed on before the error.
    EXPECT_LE(received, NetworkService::defaultMaxBodyBytes);

    // Allowed more, the same answer unpacks whole: the body is what it claims to be.
    HTTPRequest roomy = quickRequest(server.url("/bomb"));
    roomy.maxBodyBytes = 64u * 1024 * 1024;
    EXPECT_EQ(session.data(roomy).body.size(), 64u * 1024 * 1024);
}

TEST_F(StreamingTest, aStreamThatNeverEndsIsCutAtTheSameDefaultCap) {
    server.on("GET", "/endless", Reply::endless("", std::string(64 * 1024, '\n')));
    std::uint64_t received = 0;
    EXPECT_EQ(streamCounting(server.url("/endless"), received), Code::dataLengthExceedsMaximum);
    EXPECT_LE(received, NetworkService::defaultMaxBodyBytes);
    // The transfer must end close to the cap, at most two 64 KiB pieces short of it, and not at
    // some earlier limit.
    EXPECT_GT(received, NetworkService::defaultMaxBodyBytes - 128 * 1024);
}
