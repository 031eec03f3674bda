/*
 * Runs the Tencent translation engine against a loopback HTTP server and checks the request it
 * sends and the result or error it makes of the reply. The fixture's handler signs what arrived a
 * second time and counts mismatches, so a test that uses it has to look at the counter afterwards.
 * A handler or queued reply must be in place before translate() is called. The last tests cover
 * refusals that come before sending: an incomplete credential, a plain http endpoint and privacy
 * mode.
 */
#include "core/Engines/TencentTranslateEngine.hpp"
#include "core/Base/Clock.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/TencentTC3Signer.hpp"
#include "core/Errors/DomainError.hpp"
#include "core/Privacy/PrivacyGuard.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quillora;
using quillora::test::cloudError;
using test::LoopbackServer;
using test::RecordedRequest;
using test::Reply;

namespace {

// 2023-11-14 22:13:20 UTC.
constexpr long fixedTime = 1700000000;

// Builds a successful reply through the JSON library, so newlines and quotes in the text are
// escaped properly.
std::string targetReply(const std::string& text) {
    return nlohmann::json{
        {"Response", {{"TargetText", text}, {"Source", "en"}, {"RequestId", "r-1"}}}}
        .dump();
}

// GoogleTest creates a new fixture object for each test, so the request log, clock and mismatch
// counter start afresh. Engines made by engine() within one test talk to the same server and are
// given the same clock.
class TencentEngineTest : public testing::Test {
protected:
    // The credential has the form id|secret, with an optional region as third field. The lambda
    // holds its own copy, and std::nullopt stands for no stored credential.
    TencentTranslateEngine engine(std::optional<std::string> credential = "AKIDtest|secret-key") {
        return TencentTranslateEngine(
            "cloud.tencent", [credential] { return credential; }, NetworkService::session(),
            server.baseURL(), clock);
    }

    // Answers like the service when the request is signed for what arrived: the Host header
    // it came with, the body bytes and the X-TC-Timestamp header.
    void serveVerifying(Reply reply) {
        // A missing Host or timestamp falls back to "" or "0", which keeps std::stol from throwing
        // inside the handler. A missing Authorization header compares unequal and is counted. The
        // reply goes out even after a mismatch, so the counter is the sole sign of a bad
        // signature.
        server.on("POST", "/", [this, reply](const RecordedRequest& r) {
            const std::string expected = TencentTC3Signer::authorization(
                r.header("Host").value_or(""), "tmt", "AKIDtest", "secret-key", r.body,
                std::stol(r.header("X-TC-Timestamp").value_or("0")));
            if (r.header("Authorization") != expected) ++badSignatures;
            return reply;
        });
    }

    LoopbackServer server;
    ManualClock clock{Clock::WallTime(std::chrono::seconds(fixedTime))};
    int badSignatures = 0;
};

} // namespace

TEST_F(TencentEngineTest, sendsASignedTextTranslateAndKeepsTheReplyAsIs) {
    serveVerifying(Reply::json(200, targetReply("  你好，世界\n")));
    // The leading spaces and the trailing newline in the reply must survive, since the result is
    // not trimmed.
    const auto result = engine().translate({"Hello, world", "auto", "zh-Hans", std::nullopt});
    EXPECT_EQ(result, (TranslationResult{"  你好，世界\n", "cloud.tencent",
                                         ProcessingPath::cloud("腾讯翻译"), 0}));
    EXPECT_EQ(badSignatures, 0);

    const auto sent = server.lastRequest();
    EXPECT_EQ(sent.path, "/");
    EXPECT_EQ(sent.query, "");
    // Host carries the port as well. The signature covers this value, so signing the bare address
    // would not match what the server receives.
    EXPECT_EQ(sent.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(sent.header("X-TC-Action"), "TextTranslate");
    EXPECT_EQ(sent.header("X-TC-Version"), "2018-03-21");
    EXPECT_EQ(sent.header("X-TC-Timestamp"), std::to_string(fixedTime));
    EXPECT_EQ(sent.header("X-TC-Region"), "ap-guangzhou");
    // Signs the captured body again, which ties the header to the bytes that were sent and not to
    // a second serialisation of the same JSON.
    EXPECT_EQ(sent.header("Authorization"),
              engine().authorization("AKIDtest", "secret-key", sent.body, fixedTime));
    EXPECT_NE(sent.header("Authorization")->find("Credential=AKIDtest/2023-11-14/tmt/tc3_request"),
              std::string::npos);
    const auto body = nlohmann::json::parse(sent.body);
    // Compares parsed values, so key order and spacing in the body do not matter here; "zh-Hans"
    // has become "zh".
    EXPECT_EQ(body, (nlohmann::json{{"SourceText", "Hello, world"},
                                    {"Source", "auto"},
                                    {"Target", "zh"},
                                    {"ProjectId", 0}}));
    // ProjectId has to be a JSON number, not the string "0".
    EXPECT_TRUE(body["ProjectId"].is_number());
}

TEST_F(TencentEngineTest, theTimestampHeaderFollowsTheClockAndTheSignatureFollowsIt) {
    serveVerifying(Reply::json(200, targetReply("好")));
    engine().translate({"a", "en", "zh", std::nullopt});
    clock.advance(std::chrono::hours(2)); // past midnight UTC: the scope carries the new day
    engine().translate({"a", "en", "zh", std::nullopt});
    const auto requests = server.requests();
    // A fatal assertion, because the lines below index requests[1].
    ASSERT_EQ(requests.size(), 2u);
    // 22:13:20 plus 7200 seconds is 00:13:20 on 15 November, so the header and the scope date must
    // both move on.
    EXPECT_EQ(requests[1].header("X-TC-Timestamp"), std::to_string(fixedTime + 7200));
    EXPECT_NE(requests[1].header("Authorization")->find("/2023-11-15/tmt/"), std::string::npos);
    EXPECT_EQ(badSignatures, 0);
}

TEST_F(TencentEngineTest, theRegionComesFromTheThirdFieldOrDefaultsToGuangzhou) {
    server.on("POST", "/", Reply::json(200, targetReply("好")));
    // An empty third field counts as no region and gets the default, and text after a third
    // separator has no effect on the region.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"AKIDtest|secret-key", "ap-guangzhou"},
        {"AKIDtest|secret-key|", "ap-guangzhou"},
        {"AKIDtest|secret-key|ap-beijing", "ap-beijing"},
        {"AKIDtest|secret-key|ap-shanghai|ignored", "ap-shanghai"},
    };
    for (const auto& [credential, region] : cases) {
        engine(credential).translate({"a", "en", "zh", std::nullopt});
        EXPECT_EQ(server.lastRequest().header("X-TC-Region"), region) << credential;
    }
}

TEST_F(TencentEngineTest, languageCodesFollowTheServicesTable) {
    // Both spellings of Simplified Chinese become "zh" and Traditional becomes "zh-TW", while
    // "auto" and "ja" pass through unchanged.
    EXPECT_EQ(TencentTranslateEngine::lang("auto"), "auto");
    EXPECT_EQ(TencentTranslateEngine::lang("zh-Hans"), "zh");
    EXPECT_EQ(TencentTranslateEngine::lang("zh"), "zh");
    EXPECT_EQ(TencentTranslateEngine::lang("zh-Hant"), "zh-TW");
    EXPECT_EQ(TencentTranslateEngine::lang("ja"), "ja");

    server.on("POST", "/", Reply::json(200, targetReply("繁體")));
    // Repeats the mapping through a real request, to show that source and target are both
    // converted.
    engine().translate({"Traditional", "zh-Hans", "zh-Hant", std::nullopt});
    const auto body = nlohmann::json::parse(server.lastRequest().body);
    EXPECT_EQ(body["Source"], "zh");
    EXPECT_EQ(body["Target"], "zh-TW");
}

TEST_F(TencentEngineTest, failuresMapToTheirErrors) {
    struct Case {
        Reply reply;
        std::optional<CloudEngineError> cloud; // else a JSON decoding error
    };
    // The order of checks matters. A 401 wins over a readable TargetText, and an Error object wins
    // over a TargetText beside it. Such an error arrives with HTTP status 200 but is reported as
    // http(400), whatever its code. An empty or absent TargetText is an empty response, whereas a
    // reply of the wrong shape, including an Error without Message, surfaces as a JSON exception.
    const std::vector<Case> cases = {
        {Reply::json(401, R"({"Response":{"TargetText":"never read"}})"),
         CloudEngineError::http(401)},
        {Reply::json(500, "<html>oops</html>"), CloudEngineError::http(500)},
        {Reply::json(
             200,
             R"({"Response":{"Error":{"Code":"AuthFailure","Message":"bad"},"TargetText":"x"}})"),
         CloudEngineError::http(400)},
        {Reply::json(200,
                     R"({"Response":{"Error":{"Code":"LimitExceeded","Message":"slow down"}}})"),
         CloudEngineError::http(400)},
        {Reply::json(200, targetReply("")), CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"Response":{"RequestId":"r"}})"), CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"Response":{"Error":{"Code":"x"}}})"),
         std::nullopt}, // Error without Message
        {Reply::json(200, R"({"Result":{}})"), std::nullopt},
        {Reply::json(200, R"({"Response":"text"})"), std::nullopt},
        {Reply::text(200, "not json"), std::nullopt},
        {Reply::text(200, ""), std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Queues one reply for the single request this case should make. A retry would raise the
        // request count checked after the loop.
        server.enqueue("POST", "/", cases[i].reply);
        if (cases[i].cloud)
            EXPECT_EQ(cloudError([&] {
                          engine().translate({"a", "en", "zh", std::nullopt});
                      }),
                      *cases[i].cloud)
                << i;
        else
            EXPECT_THROW(engine().translate({"a", "en", "zh", std::nullopt}),
                         nlohmann::json::exception)
                << i;
    }
    EXPECT_EQ(server.requestCount(), cases.size()) << "one request each, never a retry";
}

TEST_F(TencentEngineTest, anIncompleteCredentialSendsNothing) {
    // In turn: no credential, an empty one, an id with no separator, an empty id, an empty secret,
    // and a region with neither id nor secret. Both id and secret must be non-empty.
    for (std::optional<std::string> credential :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("AKIDonly"), std::optional<std::string>("|secret"),
          std::optional<std::string>("AKID|"), std::optional<std::string>("||ap-beijing")})
        EXPECT_EQ(cloudError([&] {
                      engine(credential).translate({"a", "en", "zh", std::nullopt});
                  }),
                  CloudEngineError::missingKey())
            << credential.value_or("(none)");
    // The credential is checked before the network is used, so the server sees no request.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(TencentEngineTest, anUnsafeEndpointIsBadURLBeforeAnythingIsSent) {
    // "a|b" is a complete credential, so a missing-key error cannot hide the endpoint check.
    TencentTranslateEngine plain(
        "cloud.tencent", [] { return std::optional<std::string>("a|b"); },
        NetworkService::session(), "http://tmt.tencentcloudapi.com", clock);
    EXPECT_EQ(cloudError([&] {
                  plain.translate({"a", "en", "zh", std::nullopt});
              }),
              CloudEngineError::badURL());
}

TEST_F(TencentEngineTest, privacyModeRefusesBeforeAnythingIsSent) {
    // The switch lives in a shared object that outlasts this test, so it has to be turned off
    // again on each way out.
    PrivacyGuard::shared().setPrivacyMode(true);
    // A shared_ptr runs its custom deleter even for a null pointer, which a unique_ptr would not
    // do. It acts here as a scope guard: privacy mode is reset also when FAIL() returns early or
    // an unexpected exception leaves the test.
    auto restore =
        std::shared_ptr<void>(nullptr, [](void*) { PrivacyGuard::shared().setPrivacyMode(false); });
    try {
        engine().translate({"a", "en", "zh", std::nullopt});
        FAIL() << "privacy mode let a request through";
    } catch (const DomainError& e) {
        // Compares the domain, so a DomainError raised for another reason does not pass as the
        // privacy refusal.
        EXPECT_EQ(e.domain(), PrivacyGuard::errorDomain);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}
