// Redirects, followed by the session itself under the same rules as the first request.
#include "NetworkTestSupport.hpp"

using namespace quillora;
using namespace quillora::test;
using Code = URLError::Code;

namespace {

// Two servers that count as different hosts: 127.0.0.1 and localhost.
class RedirectTest : public SessionTest {
protected:
    LoopbackServer other;
    std::string otherURL(const std::string& path) const {
        return "http://localhost:" + std::to_string(other.port()) + path;
    }
};

} // namespace

TEST_F(RedirectTest, followsARedirectToAnotherHostWhenNoCredentialsGoAlong) {
    server.on("GET", "/start", Reply::redirect(302, otherURL("/end")));
    other.on("GET", "/end", Reply::text(200, "arrived"));
    HTTPRequest request = quickRequest(server.url("/start"));
    request.headers = {{"Accept-Language", "zh-CN"}};

    const HTTPResponse response = session.data(request);

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "arrived");
    EXPECT_EQ(response.url, otherURL("/end"));
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_EQ(other.lastRequest().header("Accept-Language"), "zh-CN");
}

TEST_F(RedirectTest, neverCarriesCredentialsToAnotherHost) {
    server.on("*", "/start", Reply::redirect(307, otherURL("/steal")));
    other.on("*", "/steal", Reply::text(200, "got it"));
    const auto withHeader = [&](std::string name, std::string value) {
        HTTPRequest request = quickRequest(server.url("/start"));
        request.headers = {{std::move(name), std::move(value)}};
        return request;
    };
    std::vector<HTTPRequest> requests{
        withHeader("Authorization", "Bearer sk-1"),
        withHeader("proxy-authorization", "Basic eDp5"),
        withHeader("Cookie", "session=1"),
        withHeader("X-Api-Key", "k"),
        withHeader("Ocp-Apim-Subscription-Key", "k"),
        withHeader("X-Goog-Api-Key", "k"),
        withHeader("X-Access-Token", "t"),
        withHeader("X-TC-Signature", "s"),
        withHeader("X-Client-Secret", "s"),
        quickRequest("http://user:pass@127.0.0.1:" + std::to_string(server.port()) + "/start"),
    };
    HTTPRequest flagged = quickRequest(server.url("/start"), "POST");
    flagged.body = "appid=1&sign=abc";
    flagged.carriesCredentials = true;
    requests.push_back(flagged);

    for (const auto& request : requests) {
        EXPECT_EQ(urlErrorOf([&] { session.data(request); }), Code::credentialRedirectRefused)
            << (request.headers.empty() ? request.url : request.headers.front().first);
    }
    EXPECT_EQ(server.requestCount(), requests.size());
    EXPECT_EQ(other.requestCount(), 0u) << "the other host saw nothing";
}

TEST_F(RedirectTest, aSameOriginRedirectKeepsTheCredentials) {
    server.on("GET", "/v1/start", Reply::redirect(308, "next?x=1"));
    server.on("GET", "/v1/next", Reply::text(200, "ok"));
    HTTPRequest request = quickRequest(server.url("/v1/start"));
    request.headers = {{"Authorization", "Bearer sk-1"}};
    EXPECT_EQ(session.data(request).body, "ok");
    EXPECT_EQ(server.lastRequest().path, "/v1/next");
    EXPECT_EQ(server.lastRequest().query, "x=1");
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer sk-1");

    // Another port of the same host is another origin.
    server.on("GET", "/v1/port",
              Reply::redirect(302, "http://127.0.0.1:" + std::to_string(other.port()) + "/x"));
    request.url = server.url("/v1/port");
    EXPECT_EQ(urlErrorOf([&] { session.data(request); }), Code::credentialRedirectRefused);
    EXPECT_EQ(other.requestCount(), 0u);
}

TEST_F(RedirectTest, refusesRedirectsThatLeaveHTTPOrThisMachineInPlainText) {
    const std::vector<std::pair<std::string, Code>> cases{
        {"file:///etc/passwd", Code::unsupportedURL},
        {"ftp://127.0.0.1/x", Code::unsupportedURL},
        {"data:text/plain,hi", Code::unsupportedURL},
        {"http://example.com/", Code::secureConnectionRequired},
        {"http://8.8.8.8/", Code::secureConnectionRequired},
    };
    for (const auto& [location, code] : cases) {
        server.on("GET", "/hop", Reply::redirect(302, location));
        EXPECT_EQ(urlErrorOf([&] { session.data(quickRequest(server.url("/hop"))); }), code)
            << location;
    }
}

TEST_F(RedirectTest, seeOtherAndPostRedirectsBecomeGetWithoutBody) {
    server.on("*", "/result", Reply::text(200, "done"));
    const std::vector<std::pair<int, std::string>> cases{
        {301, "GET"}, {302, "GET"}, {303, "GET"}, {307, "POST"}, {308, "POST"}};
    for (const auto& [status, method] : cases) {
        server.on("POST", "/form", Reply::redirect(status, "/result"));
        HTTPRequest request =
            HTTPRequest::post(server.url("/form"), "a=1", "application/x-www-form-urlencoded");
        request.timeout = std::chrono::seconds(3);
        EXPECT_EQ(session.data(request).body, "done");
        const RecordedRequest seen = server.lastRequest();
        EXPECT_EQ(seen.path, "/result");
        EXPECT_EQ(seen.method, method) << status;
        EXPECT_EQ(seen.body, method == "GET" ? "" : "a=1") << status;
        EXPECT_EQ(seen.hasHeader("Content-Type"), method == "POST") << status;
    }
    // 303 turns even a PUT into GET; 302 after a PUT keeps it.
    server.on("PUT", "/put303", Reply::redirect(303, "/result"));
    server.on("PUT", "/put302", Reply::redirect(302, "/result"));
    HTTPRequest put = quickRequest(server.url("/put303"), "PUT");
    put.body = "b";
    session.data(put);
    EXPECT_EQ(server.lastRequest().method, "GET");
    put.url = server.url("/put302");
    session.data(put);
    EXPECT_EQ(server.lastRequest().method, "PUT");
    EXPECT_EQ(server.lastRequest().body, "b");
}

TEST_F(RedirectTest, stopsAfterTenRedirects) {
    server.on("GET", "/loop", Reply::redirect(302, "/loop"));
    EXPECT_EQ(urlErrorOf([&] { session.data(quickRequest(server.url("/loop"))); }),
              Code::httpTooManyRedirects);
    EXPECT_EQ(server.requestCount(), 11u) << "the first request and ten redirects";

    for (int i = 0; i < 10; ++i)
        server.on("GET", "/r" + std::to_string(i),
                  Reply::redirect(301, "/r" + std::to_string(i + 1)));
    server.on("GET", "/r10", Reply::text(200, "tenth"));
    EXPECT_EQ(session.data(quickRequest(server.url("/r0"))).body, "tenth");
}

TEST_F(RedirectTest, aRedirectWithoutLocationIsTheAnswer) {
    server.on("GET", "/odd", Reply::text(302, "no location"));
    const HTTPResponse response = session.data(quickRequest(server.url("/odd")));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.body, "no location");
}
