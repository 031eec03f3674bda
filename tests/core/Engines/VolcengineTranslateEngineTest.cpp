/*
 * Checks the Volcengine translation engine from its signing functions up to whole requests and
 * replies. The signing functions are first compared with fixed values, then the fixture's loopback
 * server uses them to check requests as they arrive. The engine must therefore sign the same Host,
 * body bytes and X-Date that it sends. X-Date also supplies the day in the credential scope, so
 * the two have to come from one reading of the time. The remaining tests cover language codes, how
 * replies turn into text or errors, and refusals that send nothing.
 */
#include "core/Engines/VolcengineTranslateEngine.hpp"
#include "core/Base/Clock.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "core/Engines/SigningKit.hpp"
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

// Independent values below come from this Python (3.11, hmac/hashlib), called as noted:
//   import hmac, hashlib
//   def h(k, m): return hmac.new(k, m.encode(), hashlib.sha256).digest()
//   def volc(host, ak, sk, body, xdate):
//       bh = hashlib.sha256(body).hexdigest()
//       canon = ("POST\n/\nAction=TranslateText&Version=2020-06-01\n"
//                + "content-type:application/json\nhost:" + host
//                + "\nx-content-sha256:" + bh + "\nx-date:" + xdate
//                + "\n\ncontent-type;host;x-content-sha256;x-date\n" + bh)
//       ch = hashlib.sha256(canon.encode()).hexdigest()
//       scope = xdate[:8] + "/cn-north-1/translate/request"
//       sts = "HMAC-SHA256\n" + xdate + "\n" + scope + "\n" + ch
//       key = h(h(h(h(sk.encode(), xdate[:8]), "cn-north-1"), "translate"), "request")
//       return hmac.new(key, sts.encode(), hashlib.sha256).hexdigest(), ch
// Volcengine's published signing example redacts its keys ("AK***"), so only its layout (the
// lower-case signed headers, the empty-payload hash, x-date 20200401T081805Z) can be taken
// from it; the values are checked against volc() instead.

namespace {

// 2020-04-01 08:18:05 UTC.
constexpr long fixedTime = 1585729085;

std::string listReply(std::vector<std::string> texts) {
    // Starts as an explicit array, so listReply({}) yields [] and not null; the reply cases below
    // test those two separately. Entries keep the order of the texts.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& t : texts)
        list.push_back({{"Translation", t}, {"DetectedSourceLanguage", "en"}});
    return nlohmann::json{{"TranslationList", list}, {"ResponseMetadata", {{"RequestId", "r-1"}}}}
        .dump();
}

// GoogleTest builds a new fixture for each test, so requests and mismatches from one test do not
// count in another.
class VolcengineEngineTest : public testing::Test {
protected:
    // The credential is id|secret, with std::nullopt for none stored. The secret half enters the
    // signature exactly as written, as sk.encode() does in volc() above.
    VolcengineTranslateEngine engine(std::optional<std::string> credential = "AKLTtest|c2VjcmV0") {
        return VolcengineTranslateEngine(
            "cloud.volcengine", [credential] { return credential; }, NetworkService::session(),
            server.baseURL(), clock);
    }

    // Answers like the service when what arrived is signed consistently: the body hash in the
    // header matches the body, and the signature covers the Host header, body and X-Date sent.
    void serveVerifying(Reply reply) {
        server.on("POST", "/", [this, reply](const RecordedRequest& r) {
            // Recomputes the signature from received values, with "" for a missing header so that
            // it shows up as a mismatch and not as an exception.
            const std::string expected = VolcengineTranslateEngine::authorization(
                r.header("Host").value_or(""), "AKLTtest", "c2VjcmV0", r.body,
                r.header("X-Date").value_or(""));
            if (r.header("Authorization") != expected) ++badSignatures;
            // A separate check, because authorization() is given the body and not this header: a
            // wrong hash header could otherwise go unnoticed. One bad request can add two to the
            // counter. The reply is sent regardless, so tests must check the counter themselves.
            if (r.header("X-Content-Sha256") != SigningKit::sha256Hex(r.body)) ++badSignatures;
            return reply;
        });
    }

    LoopbackServer server;
    // Starts at fixedTime, which makes the expected X-Date 20200401T081805Z unless a test advances
    // it.
    ManualClock clock{Clock::WallTime(std::chrono::seconds(fixedTime))};
    int badSignatures = 0;
};

} // namespace

TEST(VolcengineSignature, matchesAnIndependentComputation) {
    // The signature depends on these exact bytes. Changing the key order would leave the JSON
    // equivalent but alter the hash and the signature.
    const std::string body =
        R"({"TargetLanguage":"zh","TextList":["Hello"],"SourceLanguage":"en"})";
    const std::string bodyHash = SigningKit::sha256Hex(body);
    const std::string canonical = VolcengineTranslateEngine::canonicalRequest(
        "translate.volcengineapi.com", bodyHash, "20200401T081805Z");
    // The body hash appears twice, as the x-content-sha256 header and again as the last line. The
    // signed header names are in lower case and alphabetical order, matching the header lines
    // above them.
    EXPECT_EQ(canonical,
              "POST\n/\nAction=TranslateText&Version=2020-06-01\ncontent-type:application/json\n"
              "host:translate.volcengineapi.com\nx-content-sha256:" +
                  bodyHash +
                  "\nx-date:20200401T081805Z\n\ncontent-type;host;x-content-sha256;x-date\n" +
                  bodyHash);
    // volc("translate.volcengineapi.com", "AKLTtest", "c2VjcmV0", body.encode(),
    // "20200401T081805Z")
    EXPECT_EQ(SigningKit::sha256Hex(canonical),
              "2826ab25b2ca3e793131ee5a5d8e9372addd785983e9c1b191360865f0aabcbd");
    // The scope date 20200401 is the first eight characters of the X-Date argument.
    EXPECT_EQ(VolcengineTranslateEngine::authorization("translate.volcengineapi.com", "AKLTtest",
                                                       "c2VjcmV0", body, "20200401T081805Z"),
              "HMAC-SHA256 Credential=AKLTtest/20200401/cn-north-1/translate/request, "
              "SignedHeaders=content-type;host;x-content-sha256;x-date, "
              "Signature=2e75ea97735f728d9817f314d444a8070d20fe46f027dba64d083cff3f57ef92");
    // Pins the hash helper itself on empty input, since the expected canonical text above is built
    // with the same helper.
    EXPECT_EQ(SigningKit::sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(VolcengineSignature, theScopeDateFollowsTheSigningTime) {
    // The two times are one second apart across midnight. The date is taken from the string passed
    // in, so neither a clock nor the local time zone plays a part.
    const auto before =
        VolcengineTranslateEngine::authorization("h", "a", "k", "", "20200331T235959Z");
    const auto after =
        VolcengineTranslateEngine::authorization("h", "a", "k", "", "20200401T000000Z");
    EXPECT_NE(before.find("Credential=a/20200331/"), std::string::npos);
    EXPECT_NE(after.find("Credential=a/20200401/"), std::string::npos);
}

TEST_F(VolcengineEngineTest, sendsASignedTranslateTextRequest) {
    serveVerifying(Reply::json(200, listReply({"  你好\n"})));
    const auto result = engine().translate({"Hello", "en", "zh-Hans", std::nullopt});
    // The spaces and the newline around the text must come through untrimmed.
    EXPECT_EQ(result, (TranslationResult{"  你好\n", "cloud.volcengine",
                                         ProcessingPath::cloud("火山翻译"), 0}));
    EXPECT_EQ(badSignatures, 0);

    const auto sent = server.lastRequest();
    EXPECT_EQ(sent.path, "/");
    // The canonical request contains this same query string, so changing an action or version in
    // one place alone would make the signature wrong.
    EXPECT_EQ(sent.query, "Action=TranslateText&Version=2020-06-01");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("X-Date"), "20200401T081805Z");
    // Hashes the body as received, so the header must describe the bytes actually sent.
    EXPECT_EQ(sent.header("X-Content-Sha256"), SigningKit::sha256Hex(sent.body));
    // Host includes the port here, because the server's address is not on a default port and the
    // signature covers the whole Host value.
    EXPECT_EQ(sent.header("Authorization"),
              VolcengineTranslateEngine::authorization("127.0.0.1:" + std::to_string(server.port()),
                                                       "AKLTtest", "c2VjcmV0", sent.body,
                                                       "20200401T081805Z"));
    // Compares parsed JSON, so key order is free. The single text is wrapped in an array, and the
    // target "zh-Hans" has been turned into "zh".
    EXPECT_EQ(nlohmann::json::parse(sent.body),
              (nlohmann::json{
                  {"TargetLanguage", "zh"}, {"TextList", {"Hello"}}, {"SourceLanguage", "en"}}));
}

TEST_F(VolcengineEngineTest, anAutomaticSourceIsLeftOutAndTraditionalChineseKeepsItsCode) {
    serveVerifying(Reply::json(200, listReply({"繁體"})));
    engine().translate({"Traditional", "auto", "zh-Hant", std::nullopt});
    auto body = nlohmann::json::parse(server.lastRequest().body);
    // For "auto" the key is absent altogether, not sent as an empty string or as "auto".
    EXPECT_FALSE(body.contains("SourceLanguage"));
    // "zh-Hant" stays as it is, whereas "zh-Hans" is shortened to "zh" in the second request.
    EXPECT_EQ(body["TargetLanguage"], "zh-Hant");

    engine().translate({"Simplified", "zh-Hans", "ja", std::nullopt});
    body = nlohmann::json::parse(server.lastRequest().body);
    EXPECT_EQ(body["SourceLanguage"], "zh");
    EXPECT_EQ(body["TargetLanguage"], "ja");
    // The same handler served both requests, so this covers the body without a source language as
    // well as the one with it.
    EXPECT_EQ(badSignatures, 0);
}

TEST_F(VolcengineEngineTest, aNewDayAfterMidnightUTCReachesTheScope) {
    serveVerifying(Reply::json(200, listReply({"好"})));
    clock.advance(std::chrono::hours(16)); // 2020-04-02 00:18:05 UTC
    engine().translate({"a", "en", "zh", std::nullopt});
    const auto sent = server.lastRequest();
    // 08:18:05 plus 16 hours is 00:18:05 on the next day. X-Date and the scope below must agree on
    // the new date, or the signature would be made for a different day.
    EXPECT_EQ(sent.header("X-Date"), "20200402T001805Z");
    EXPECT_NE(sent.header("Authorization")
                  ->find("Credential=AKLTtest/20200402/cn-north-1/translate/request"),
              std::string::npos);
    EXPECT_EQ(badSignatures, 0);
}

TEST_F(VolcengineEngineTest, repliesAndFailuresMapToTheirResults) {
    // At most one of the two optional fields is set. With text the call must succeed, with cloud
    // it must throw that error, and with neither it must throw a JSON exception.
    struct Case {
        Reply reply;
        std::optional<std::string> text; // success
        std::optional<CloudEngineError> cloud;
    };
    // Texts are joined with a newline: "甲" and "乙" give "甲\n乙". The check for emptiness applies to
    // the joined text, so "" and "乙" give a valid "\n乙", while a single "" is an empty response. A
    // missing or null list is treated as empty too, even when ResponseMetadata holds an error. A
    // list of the wrong type, or an entry without Translation, fails as JSON, and a status such as
    // 401 is reported without using the body.
    const std::vector<Case> cases = {
        {Reply::json(200, listReply({"甲", "乙"})), "甲\n乙", std::nullopt},
        {Reply::json(200, listReply({"", "乙"})), "\n乙", std::nullopt},
        {Reply::json(401, listReply({"never read"})), std::nullopt, CloudEngineError::http(401)},
        {Reply::json(502, "bad gateway"), std::nullopt, CloudEngineError::http(502)},
        {Reply::json(200, listReply({})), std::nullopt, CloudEngineError::emptyResponse()},
        {Reply::json(200, listReply({""})), std::nullopt, CloudEngineError::emptyResponse()},
        {Reply::json(
             200,
             R"({"ResponseMetadata":{"Error":{"Code":"SignatureDoesNotMatch","Message":"x"}}})"),
         std::nullopt, CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"TranslationList":null})"), std::nullopt,
         CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"TranslationList":[{"Detected":"en"}]})"), std::nullopt,
         std::nullopt},
        {Reply::json(200, R"({"TranslationList":"text"})"), std::nullopt, std::nullopt},
        {Reply::text(200, "not json"), std::nullopt, std::nullopt},
        {Reply::text(200, ""), std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Queues the reply just before the call it belongs to, so a case cannot pick up another's
        // reply.
        server.enqueue("POST", "/", cases[i].reply);
        const TranslationRequest request{"a", "en", "zh", std::nullopt};
        if (cases[i].text)
            EXPECT_EQ(engine().translate(request).text, *cases[i].text) << i;
        else if (cases[i].cloud)
            EXPECT_EQ(cloudError([&] { engine().translate(request); }), *cases[i].cloud) << i;
        else
            EXPECT_THROW(engine().translate(request), nlohmann::json::exception) << i;
    }
    // One request per case, so neither a 502 nor an unreadable reply leads to a retry.
    EXPECT_EQ(server.requestCount(), cases.size());
}

TEST_F(VolcengineEngineTest, anIncompleteCredentialOrUnsafeEndpointSendsNothing) {
    // In turn: no credential, an empty one, an id with no separator, an empty id and an empty
    // secret. Each is refused as a missing key.
    for (std::optional<std::string> credential :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("AKLTonly"), std::optional<std::string>("|secret"),
          std::optional<std::string>("AKLT|")})
        EXPECT_EQ(cloudError([&] {
                      engine(credential).translate({"a", "en", "zh", std::nullopt});
                  }),
                  CloudEngineError::missingKey())
            << credential.value_or("(none)");
    // The credential is complete here, so the refusal can only come from the plain http address.
    VolcengineTranslateEngine plain(
        "cloud.volcengine", [] { return std::optional<std::string>("a|b"); },
        NetworkService::session(), "http://translate.volcengineapi.com", clock);
    EXPECT_EQ(cloudError([&] {
                  plain.translate({"a", "en", "zh", std::nullopt});
              }),
              CloudEngineError::badURL());
    // Covers the credentials in the loop above, whose engines point at this server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(VolcengineEngineTest, privacyModeRefusesBeforeAnythingIsSent) {
    // Privacy mode is held in a shared object, so without the reset below it would stay on for
    // later tests in the same process.
    PrivacyGuard::shared().setPrivacyMode(true);
    // Used as a scope guard: the deleter of a shared_ptr is called for a null pointer too, so the
    // mode is switched off however the test ends.
    auto restore =
        std::shared_ptr<void>(nullptr, [](void*) { PrivacyGuard::shared().setPrivacyMode(false); });
    try {
        engine().translate({"a", "en", "zh", std::nullopt});
        // Reached only if translate() returns normally; FAIL() then leaves the test at once, and
        // the guard still resets the mode.
        FAIL() << "privacy mode let a request through";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), PrivacyGuard::errorDomain);
    }
    // The catch above shows that the call was refused; this shows that the refusal came before a
    // request reached the server.
    EXPECT_EQ(server.requestCount(), 0u);
}
