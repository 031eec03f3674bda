/*
 * Loads pages from a loopback HTTP server to pin down which statuses and bodies are accepted, how
 * their bytes become UTF-8, which addresses may be connected to, and how a load is capped or
 * cancelled. A test registers replies on the fixture's server, then loads them through fetch() or
 * a fetcher call of its own, and compares the returned HTML or the error caught by cloudError or
 * urlErrorOf. As that server is itself a local address, the origin given with a load decides
 * whether it is reached. The last test checks the address rule alone, without a server.
 */
#include "core/Reader/WebPageFetcher.hpp"
#include "core/Base/Cancellation.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Privacy/HostClassifier.hpp"
#include "tests/core/Privacy/NetworkTestSupport.hpp"
#include "tests/support/EngineTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace quillora::test {
namespace {

using Origin = WebPageFetcher::Origin;
using namespace std::chrono_literals;

class WebPageFetcherTest : public SessionTest {
protected:
    WebPageFetcher fetcher{session};

    // The origin defaults to the user's because an outside load of this loopback server would be
    // refused.
    std::string fetch(const std::string& path, Origin origin = Origin::user) {
        return fetcher.fetchHTML(server.url(path), origin);
    }
};

TEST_F(WebPageFetcherTest, statusesEmptyBodiesAndSchemes) {
    server.on("GET", "/399", Reply::text(399, "<p>kept</p>", "text/html"));
    server.on("GET", "/400", Reply::text(400, "<p>no</p>", "text/html"));
    server.on("GET", "/404", Reply::text(404, "<p>gone</p>", "text/html"));
    // White space alone counts as an empty response, although this body is four bytes long.
    server.on("GET", "/blank", Reply::text(200, " \n\t\n", "text/html"));
    server.on("GET", "/empty", Reply::text(200, "", "text/html"));
    server.on("GET", "/lead", Reply::text(200, "\n\n<p>x</p>", "text/html"));

    EXPECT_EQ(fetch("/399"), "<p>kept</p>");
    EXPECT_EQ(cloudError([&] { fetch("/400"); }), CloudEngineError::http(400));
    EXPECT_EQ(cloudError([&] { fetch("/404"); }), CloudEngineError::http(404));
    EXPECT_EQ(cloudError([&] { fetch("/blank"); }), CloudEngineError::emptyResponse());
    EXPECT_EQ(cloudError([&] { fetch("/empty"); }), CloudEngineError::emptyResponse());
    // Only the emptiness check looks past white space; the returned page keeps its two leading
    // newlines.
    EXPECT_EQ(fetch("/lead"), "\n\n<p>x</p>");

    EXPECT_EQ(cloudError([&] { fetcher.fetchHTML("ftp://example.com/", Origin::user); }),
              CloudEngineError::badURL());
    EXPECT_EQ(cloudError([&] { fetcher.fetchHTML("example.com/page", Origin::user); }),
              CloudEngineError::badURL());
    server.on("GET", "/caps", Reply::text(200, "<p>caps</p>", "text/html"));
    // Written out by hand to get an upper-case scheme, which must not end as badURL like the two
    // addresses above.
    EXPECT_EQ(fetcher.fetchHTML("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/caps",
                                Origin::user),
              "<p>caps</p>");

    const auto request = server.lastRequest();
    EXPECT_EQ(request.header("Accept"), "text/html,application/xhtml+xml");
    EXPECT_EQ(request.header("User-Agent"), WebPageFetcher::userAgent);
}

TEST_F(WebPageFetcherTest, privacyModeSendsNothing) {
    server.on("GET", "/page", Reply::text(200, "<p>x</p>", "text/html"));
    ScopedPrivacyMode privacy;
    EXPECT_EQ(cloudError([&] { fetch("/page"); }), CloudEngineError::privacyBlocked());
    // The error alone would not show that nothing went out; the zero count does.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(WebPageFetcherTest, charsetHeaderMetaTagAndSniffing) {
    // These bytes are not valid UTF-8, so 你好 can only come out if they are decoded as GBK.
    const std::string gbk = "\xC4\xE3\xBA\xC3"; // 你好
    server.on("GET", "/header", Reply::text(200, gbk, "text/html; charset=GBK"));
    server.on("GET", "/meta",
              Reply::text(200,
                          "<meta http-equiv=Content-Type content='text/html; charset=gbk'>" + gbk,
                          "text/html"));
    server.on("GET", "/header-over-meta",
              Reply::text(200, "<meta charset=shift_jis>" + gbk, "text/html; charset=gbk"));
    // With no charset in the header, a body that is valid UTF-8 stays as it is even where its meta
    // tag claims gbk.
    server.on("GET", "/utf8", Reply::text(200, "<meta charset=gbk>你好", "text/html"));
    EXPECT_EQ(fetch("/header"), "你好");
    EXPECT_EQ(fetch("/meta"),
              "<meta http-equiv=Content-Type content='text/html; charset=gbk'>你好");
    EXPECT_EQ(fetch("/header-over-meta"), "<meta charset=shift_jis>你好");
    EXPECT_EQ(fetch("/utf8"), "<meta charset=gbk>你好");
}

TEST_F(WebPageFetcherTest, outsideLoadsNeverReachThisMachineWhileTypedOnesDo) {
    server.on("GET", "/page", Reply::text(200, "<p>local</p>", "text/html"));
    // Typed by the user: the loopback page loads.
    EXPECT_EQ(fetch("/page", Origin::user), "<p>local</p>");
    // Handed in by another program: refused on the resolved address, nothing sent.
    server.clearRequests();
    EXPECT_EQ(urlErrorOf([&] { fetch("/page", Origin::outside); }),
              URLError::Code::localAddressRefused);
    // A name has to be resolved before it can be judged, so a check of the URL's text for local
    // addresses would not be enough.
    const std::string byName = "http://localhost:" + std::to_string(server.port()) + "/page";
    EXPECT_EQ(urlErrorOf([&] { fetcher.fetchHTML(byName, Origin::outside); }),
              URLError::Code::localAddressRefused);
    // Covers both refusals, because the user's own load was cleared from the record before them.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(WebPageFetcherTest, aRedirectToAPrivateAddressIsRefusedForAnOutsideLoad) {
    // The first server stands in for a public web site, the second for a machine on the
    // private network.
    LoopbackServer internal;
    internal.on("GET", "/admin", Reply::text(200, "<p>router admin</p>", "text/html"));
    server.on("GET", "/go", Reply::redirect(302, internal.url("/admin")));
    // The filter is asked once per address about to be connected: the site's first hop
    // passes, every later one is judged as the real filter judges it.
    std::atomic<int> calls{0};
    WebPageFetcher guarded(session, [&](std::string_view address) {
        // The first call sees 0 and passes without asking the classifier; the second sees 1, so
        // the redirect target's loopback address is judged and refused.
        return calls++ == 0 || HostClassifier::isPublicUnicastAddress(address);
    });
    EXPECT_EQ(urlErrorOf([&] { guarded.fetchHTML(server.url("/go"), Origin::outside); }),
              URLError::Code::localAddressRefused);
    EXPECT_EQ(internal.requestCount(), 0u);
    // A user-typed load follows the same redirect.
    EXPECT_EQ(guarded.fetchHTML(server.url("/go"), Origin::user), "<p>router admin</p>");
    // Both calls belong to the outside load, one for each hop. The user's load also made two hops
    // but never consulted the filter.
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(WebPageFetcherTest, bodiesAreCappedAndSlowBodiesCancelled) {
    // One byte over the cap, the smallest body that has to fail.
    server.on("GET", "/huge", Reply::repeated(WebPageFetcher::maxPageBytes + 1, 'a', "text/html"));
    EXPECT_EQ(urlErrorOf([&] { fetch("/huge"); }), URLError::Code::dataLengthExceedsMaximum);

    auto gate = Gate::make();
    server.on("GET", "/slow",
              Reply::chunkedText({"<p>first part", "never sent</p>"}, "text/html")
                  .withChunkGate(1, gate));
    std::stop_source stop;
    // The future's destructor waits for the task, and load is declared after gate and stop, so
    // what the lambda refers to outlives it. The result is true only for a CancellationError; any
    // other exception would resurface in load.get().
    auto load = std::async(std::launch::async, [&] {
        try {
            fetcher.fetchHTML(server.url("/slow"), Origin::user, stop.get_token());
        } catch (const CancellationError&) {
            return true;
        }
        return false;
    });
    ASSERT_TRUE(server.waitForRequests(1, 3s));
    // The request has arrived by now; the pause lets the first chunk through, so that the stop
    // meets a load waiting in the middle of its body.
    std::this_thread::sleep_for(50ms);
    const auto cancelledAt = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(load.wait_for(3s), std::future_status::ready);
    EXPECT_TRUE(load.get());
    // The gate is still shut, so the load can only have ended through the stop and not because its
    // body was complete.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s);
    gate->open();
}

TEST(HostClassifierAddresses, onlyPublicUnicastAddressesAreReachableFromOutsideLoads) {
    for (const char* address : {"93.184.216.34", "8.8.8.8", "2606:2800:220:1::1", "::ffff:1.1.1.1"})
        EXPECT_TRUE(HostClassifier::isPublicUnicastAddress(address)) << address;
    for (const char* address : {"127.0.0.1",
                                "127.8.9.10",
                                "0.0.0.0",
                                "10.1.2.3",
                                "172.16.0.1",
                                "172.31.255.255",
                                "192.168.1.1",
                                "169.254.169.254",
                                "100.64.0.1",
                                "224.0.0.251",
                                "239.255.255.250",
                                "255.255.255.255",
                                "240.0.0.1",
                                "::1",
                                "::",
                                "fe80::1",
                                "fc00::1",
                                "fd12::1",
                                "ff02::1",
                                "::ffff:127.0.0.1",
                                "::ffff:192.168.0.1",
                                "not an address",
                                ""})
        EXPECT_FALSE(HostClassifier::isPublicUnicastAddress(address)) << address;
}

} // namespace
} // namespace quillora::test
