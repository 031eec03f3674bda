/*
 * Exercises the fetching and caching of Baidu access tokens against a local server that plays the
 * token endpoint. The fixture's helper sends each lookup through one shared cache object, so the
 * number of requests the server saw tells a cached answer from a fetched one. Time comes from a
 * manual clock, which lets a test step exactly onto an expiry. Replies have to be registered
 * before the lookup that consumes them, and queued ones are handed out in order.
 */
#include "core/Engines/Auxiliary/BaiduOAuth.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

using namespace quillora;
using test::cloudError;
using test::LoopbackServer;
using test::RecordedRequest;
using test::Reply;

namespace {

constexpr const char* tokenPath = "/oauth/2.0/token";

// Passing std::nullopt leaves "expires_in" out of the reply altogether, which is how a service
// that announces no lifetime is played.
Reply tokenReply(const std::string& token, std::optional<long> expiresIn = 2592000) {
    nlohmann::json body = {{"access_token", token}, {"scope", "public brain_all_scope"}};
    if (expiresIn) body["expires_in"] = *expiresIn;
    return Reply::json(200, body.dump());
}

class BaiduOAuthTest : public testing::Test {
protected:
    std::string token(const std::string& apiKey = "bd-api-key",
                      const std::string& secretKey = "bd-secret-key") {
        return oauth.token(apiKey, secretKey, NetworkService::session());
    }
    std::size_t tokenRequests() const { return server.requestCount(); }

    // Members are built in the order declared, so the server and the clock must stand before the
    // cache object, whose initializer uses both.
    LoopbackServer server;
    ManualClock clock;
    BaiduOAuth oauth{server.baseURL(), clock};
};

} // namespace

TEST_F(BaiduOAuthTest, postsTheClientCredentialsGrantInTheQuery) {
    server.on("POST", tokenPath, tokenReply("24.first"));
    // The odd characters show that the values are escaped: a raw "&" would start a new parameter,
    // and a raw "+" could be read back as a space.
    EXPECT_EQ(token("key with space", "s&e=c+r/t"), "24.first");

    const RecordedRequest sent = server.lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, tokenPath);
    EXPECT_EQ(sent.query, "grant_type=client_credentials&client_id=key%20with%20space"
                          "&client_secret=s%26e%3Dc%2Br%2Ft");
    EXPECT_EQ(sent.body, "");
    EXPECT_EQ(oauth.tokenURL("k", "s"),
              server.baseURL() +
                  "/oauth/2.0/token?grant_type=client_credentials&client_id=k&client_secret=s");
}

TEST_F(BaiduOAuthTest, consecutiveCallsShareOneTokenRequest) {
    server.on("POST", tokenPath, tokenReply("24.shared"));
    EXPECT_EQ(token(), "24.shared");
    EXPECT_EQ(token(), "24.shared");
    EXPECT_EQ(token(), "24.shared");
    EXPECT_EQ(tokenRequests(), 1u);
}

TEST_F(BaiduOAuthTest, eachKeyPairFetchesAndKeepsItsOwnToken) {
    server.enqueue("POST", tokenPath, tokenReply("24.alpha"));
    server.enqueue("POST", tokenPath, tokenReply("24.beta"));
    server.enqueue("POST", tokenPath, tokenReply("24.gamma"));
    EXPECT_EQ(token("alpha-key", "secret-one"), "24.alpha");
    EXPECT_EQ(token("beta-key", "secret-one"), "24.beta");
    // The same API key with a changed secret key is asked of the service, so a corrected or
    // mistyped secret is never hidden behind the old secret's token.
    EXPECT_EQ(token("alpha-key", "secret-two"), "24.gamma");
    EXPECT_EQ(tokenRequests(), 3u);

    // The three queued replies are used up by now, so these answers come from memory. They also
    // show that the second secret's token was stored beside the first one's and did not replace
    // it.
    EXPECT_EQ(token("alpha-key", "secret-one"), "24.alpha");
    EXPECT_EQ(token("beta-key", "secret-one"), "24.beta");
    EXPECT_EQ(token("alpha-key", "secret-two"), "24.gamma");
    EXPECT_EQ(tokenRequests(), 3u);
    EXPECT_EQ(server.requests()[2].params.find("client_secret")->second, "secret-two");
}

TEST_F(BaiduOAuthTest, aTokenExpiresAnHourBeforeItsAnnouncedLifetime) {
    // Lifetime announced, then how long the token is served from memory.
    const std::vector<std::pair<std::optional<long>, long>> cases = {
        {std::nullopt, 2592000 - 3600}, // the thirty days assumed when none is announced
        {86400, 86400 - 3600},
        {3601, 1},
    };
    for (const auto& [announced, servedFor] : cases) {
        server.clearRequests();
        server.enqueue("POST", tokenPath, tokenReply("24.old", announced));
        server.enqueue("POST", tokenPath, tokenReply("24.new", announced));
        // A key of its own for each case keeps a token cached by an earlier case from answering
        // here.
        const std::string key = "key-" + std::to_string(servedFor);
        EXPECT_EQ(token(key), "24.old");
        // Stops one second short of the expiry. With 3601 announced, the token is served for 1
        // second, so this step advances by 0 and the next one reaches the expiry.
        clock.advance(std::chrono::seconds(servedFor - 1));
        EXPECT_EQ(token(key), "24.old") << servedFor;
        EXPECT_EQ(tokenRequests(), 1u);
        clock.advance(std::chrono::seconds(1));
        EXPECT_EQ(token(key), "24.new") << "refetched once the expiry is reached";
        EXPECT_EQ(tokenRequests(), 2u);
    }
}

TEST_F(BaiduOAuthTest, aLifetimeOfAnHourOrLessIsUsedOnceAndFetchedAgain) {
    // Taking an hour off these lifetimes leaves zero or less, so the stored token has expired at
    // once. The caller that fetched it still gets it, and the next call asks again although the
    // clock has not moved.
    for (long lifetime : {3600L, 60L, 0L, -5L}) {
        server.clearRequests();
        server.enqueue("POST", tokenPath, tokenReply("24.short", lifetime));
        server.enqueue("POST", tokenPath, tokenReply("24.again", lifetime));
        EXPECT_EQ(token("short-key"), "24.short") << lifetime;
        EXPECT_EQ(token("short-key"), "24.again") << lifetime;
        EXPECT_EQ(tokenRequests(), 2u);
    }
}

TEST_F(BaiduOAuthTest, failuresAreReportedAndNothingIsCached) {
    // The HTTP status is judged before the body, so a 500 that carries a token is still http(500).
    // A token that is null, empty or absent counts as a missing key, while a wrong JSON type names
    // no cloud error.
    const std::vector<test::ReplyCase> cases = {
        {Reply::json(200, R"({"error":"invalid_client","error_description":"unknown client id"})"),
         {},
         CloudEngineError::missingKey()},
        {Reply::json(401, R"({"error":"invalid_client"})"), {}, CloudEngineError::http(401)},
        {Reply::json(500, R"({"access_token":"24.hidden"})"), {}, CloudEngineError::http(500)},
        {Reply::json(200, R"({"access_token":null})"), {}, CloudEngineError::missingKey()},
        {Reply::json(200, R"({"access_token":""})"), {}, CloudEngineError::missingKey()},
        {Reply::json(200, R"({"access_token":42})"), {}, {}},
        {Reply::json(200, R"({"access_token":"24.x","expires_in":"3600"})"), {}, {}},
        {Reply::json(200, R"(["24.x"])"), {}, {}},
        {Reply::text(200, "<html>busy</html>", "text/html"), {}, {}},
    };
    test::expectReplyCases(server, "POST", tokenPath, cases, [&] {
        return TranslationResult{token("failing-key"), "", ProcessingPath::cloud(""), 0};
    });
    // The cases share one key on purpose: had a failure stored anything, the next case would have
    // been answered without a request.
    EXPECT_EQ(tokenRequests(), cases.size()) << "each failure left no token behind";

    server.enqueue("POST", tokenPath, tokenReply("24.finally"));
    EXPECT_EQ(token("failing-key"), "24.finally");
}

TEST_F(BaiduOAuthTest, aFailedRefreshKeepsNoStaleToken) {
    server.enqueue("POST", tokenPath, tokenReply("24.first", 7200));
    server.enqueue("POST", tokenPath, Reply::json(503, "{}"));
    server.enqueue("POST", tokenPath, tokenReply("24.second", 7200));
    EXPECT_EQ(token(), "24.first");
    // 7200 announced seconds less 3600 leave exactly this hour.
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(cloudError([&] { token(); }), CloudEngineError::http(503));
    EXPECT_EQ(token(), "24.second");
    EXPECT_EQ(tokenRequests(), 3u);
}

TEST_F(BaiduOAuthTest, aReplyThatIsNotJSONFailsWithoutQuotingIt) {
    // A control character inside the string stops the parser in the middle of the token.
    server.on("POST", tokenPath,
              Reply::json(200, "{\"access_token\":\"24.leaked-token-part\x01\"}"));
    // The JSON library's parse errors normally quote the last text read, which here would be part
    // of the token, so the message itself is searched.
    try {
        token();
        FAIL() << "expected a decoding error";
    } catch (const nlohmann::json::parse_error& e) {
        EXPECT_EQ(std::string(e.what()).find("leaked"), std::string::npos) << e.what();
    }
}

TEST_F(BaiduOAuthTest, privacyModeRefusesTheTokenRequest) {
    server.on("POST", tokenPath, tokenReply("24.private"));
    {
        test::ScopedPrivacyMode privacy;
        // Nothing is cached yet, so the lookup needs the network and is refused. The same call
        // works once the scope ends.
        EXPECT_TRUE(test::refusedByPrivacyMode([&] { token(); }));
    }
    EXPECT_EQ(tokenRequests(), 0u);
    EXPECT_EQ(token(), "24.private");
}

TEST_F(BaiduOAuthTest, anUnusableEndpointIsABadURL) {
    for (const char* endpoint : {"", "aip.baidubce.com", "ftp://127.0.0.1", "http://example.com"}) {
        BaiduOAuth broken{endpoint, clock};
        EXPECT_EQ(cloudError([&] { broken.token("k", "s", NetworkService::session()); }),
                  CloudEngineError::badURL())
            << endpoint;
    }
}

TEST_F(BaiduOAuthTest, theCacheIsNotLockedWhileATokenIsFetched) {
    server.enqueue("POST", tokenPath, tokenReply("24.ready"));
    EXPECT_EQ(token("ready-key"), "24.ready");

    auto gate = test::Gate::make();
    server.enqueue("POST", tokenPath, tokenReply("24.slow").withHeadGate(gate));
    auto slow = std::async(std::launch::async, [&] { return token("slow-key"); });
    // The count includes the request for "ready-key", so two means that the slow fetch has reached
    // the server and is being held there.
    ASSERT_TRUE(server.waitForRequests(2, std::chrono::seconds(5)));

    // While the slow fetch waits for its answer, a cached token is still served at once.
    auto cached = std::async(std::launch::async, [&] { return token("ready-key"); });
    // The wait is bounded because a lookup blocked behind the slow fetch could not finish while
    // the gate is shut. The gate is opened only after the cached token has come back.
    ASSERT_EQ(cached.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(cached.get(), "24.ready");
    gate->open();
    EXPECT_EQ(slow.get(), "24.slow");
}
