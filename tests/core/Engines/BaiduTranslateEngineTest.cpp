/*
 * Tests the Baidu translation engine from signing and language codes up to whole requests against
 * a local HTTP server. A fake service recomputes the signature from the query it receives and
 * translates only if it matches, so a plain successful call already proves that text, salt, app id
 * and secret were combined correctly. Tests of replies script the server directly instead. The
 * fixture's engine helper supplies a fixed salt by default, which makes the complete query string
 * predictable.
 */
#include "core/Engines/BaiduTranslateEngine.hpp"
#include "core/Engines/SigningKit.hpp"
#include "tests/support/EngineTestSupport.hpp"
#include "tests/support/LoopbackServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quillora;
using test::cloudError;
using test::LoopbackServer;
using test::RecordedRequest;
using test::Reply;

namespace {

const char* const path = "/api/trans/vip/translate";
const std::string appID = "app-1";
// Joined to the app id this gives "app-1|s3cr|et", which must be split at the first bar only; a
// split at the last would yield the app id "app-1|s3cr".
const std::string secret = "s3cr|et"; // a secret may itself hold "|"

// Plays the service: checks the query and its signature, then answers like Baidu does (a
// bad signature is its error 54001).
Reply baiduService(const RecordedRequest& r) {
    // A missing parameter becomes a marker, not an empty string, so a request without a salt fails
    // at the signature and not at the empty check.
    auto param = [&](const char* name) {
        auto it = r.params.find(name);
        return it == r.params.end() ? std::string("<missing>") : it->second;
    };
    if (r.method != "GET" || !r.body.empty()) return Reply::json(405, "{}");
    // The digest is taken over the decoded q, so wrong escaping on the way shows up as a bad
    // signature. It is built here without the engine's own sign function, which keeps the two
    // independent.
    if (param("appid") != appID || param("salt").empty() ||
        param("sign") != SigningKit::md5Hex(appID + param("q") + param("salt") + secret))
        return Reply::json(200, R"({"error_code":"54001","error_msg":"Invalid Sign"})");
    // The extra braces around src and dst make trans_result an array with one object, the shape
    // the engine expects.
    nlohmann::json reply = {{"from", param("from")},
                            {"to", param("to")},
                            {"trans_result", {{{"src", param("q")}, {"dst", "你好，世界"}}}}};
    return Reply::json(200, reply.dump());
}

// Owns the server that the engines talk to; each test starts with a new one, so request counts
// begin at zero.
class BaiduEngineTest : public testing::Test {
protected:
    // Returns a new engine on each call. Replace the salt only to test randomness; the exact query
    // check relies on "SALT-1".
    BaiduTranslateEngine engine(
        std::optional<std::string> credential = appID + "|" + secret,
        SaltSource salt = [] { return std::string("SALT-1"); }) {
        return BaiduTranslateEngine("cloud.baidu", server.baseURL(),
                                    test::fixedCredential(std::move(credential)),
                                    NetworkService::session(), std::move(salt));
    }

    LoopbackServer server;
};

// The text mixes spaces, "&", "=", "+", "?" and Chinese, characters that would split or alter the
// query if they were sent unescaped.
const TranslationRequest hello{"Hello & goodbye = 1+1 ?你好", "auto", "en", std::nullopt};

} // namespace

// Baidu's documentation gives this example: appid 2015063000000001, q "apple", salt
// 1435660288, secret 12345678.
TEST(BaiduSigning, matchesTheServicesDocumentedExample) {
    // The four values are joined without separators before hashing, here
    // "2015063000000001apple143566028812345678". Comparing with fixed digests catches a changed
    // order that a recomputed value might share.
    EXPECT_EQ(BaiduTranslateEngine::sign("2015063000000001", "apple", "1435660288", "12345678"),
              "f89f9594663708c1605f3d736d01d2d4");
    // python3 -c 'import
    // hashlib;print(hashlib.md5("app-1你好，世界SALT-1s3cr|et".encode()).hexdigest())'
    EXPECT_EQ(BaiduTranslateEngine::sign("app-1", "你好，世界", "SALT-1", "s3cr|et"),
              "9741a2f61fffeacb8c015d320b87d386");
}

TEST(BaiduSigning, mapsLanguageCodes) {
    // Codes outside the table, such as "de", pass through unchanged, and so does "ZH-HANT",
    // because matching is case-sensitive.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"auto", "auto"}, {"zh-Hans", "zh"}, {"zh", "zh"},          {"zh-Hant", "cht"},
        {"ja", "jp"},     {"ko", "kor"},     {"fr", "fra"},         {"es", "spa"},
        {"en", "en"},     {"de", "de"},      {"ZH-HANT", "ZH-HANT"}};
    for (const auto& [code, baidu] : cases)
        EXPECT_EQ(BaiduTranslateEngine::lang(code), baidu) << code;
}

TEST_F(BaiduEngineTest, sendsASignedQueryInProtocolOrder) {
    server.on("GET", path, baiduService);
    auto result = engine().translate(hello);
    EXPECT_EQ(result, (TranslationResult{"你好，世界", "cloud.baidu",
                                         ProcessingPath::cloud("百度翻译"), 0}));

    auto sent = server.lastRequest();
    // The signature covers the raw text while the query carries it escaped; the service can only
    // verify it if decoding restores every byte.
    EXPECT_EQ(sent.params.find("q")->second, hello.text) << "q decodes to exactly the signed text";
    std::string sign = BaiduTranslateEngine::sign(appID, hello.text, "SALT-1", secret);
    // Checked as a raw string, since the decoded parameters would hide both the order and the
    // escaping: a space must be %20 and "+" must be %2B, because a bare "+" is commonly read back
    // as a space.
    EXPECT_EQ(
        sent.query,
        "q=Hello%20%26%20goodbye%20%3D%201%2B1%20%3F%E4%BD%A0%E5%A5%BD&from=auto&to=en&appid=app-1"
        "&salt=SALT-1&sign=" +
            sign);
    EXPECT_EQ(sent.query.find("s3cr"), std::string::npos)
        << "the secret travels only inside the signature";
}

TEST_F(BaiduEngineTest, sendsTraditionalAndJapaneseTargetsAsTheServicesCodes) {
    server.on("GET", path, baiduService);
    // The fake's signature check does not cover from and to, so a wrong language code would still
    // get a translation; only these direct checks catch it.
    engine().translate({"x", "en", "zh-Hant", std::nullopt});
    EXPECT_EQ(server.lastRequest().params.find("to")->second, "cht");
    engine().translate({"x", "zh-Hans", "ja", std::nullopt});
    EXPECT_EQ(server.lastRequest().params.find("from")->second, "zh");
    EXPECT_EQ(server.lastRequest().params.find("to")->second, "jp");
}

TEST_F(BaiduEngineTest, eachRequestHasAFreshSaltAndSignature) {
    server.on("GET", path, baiduService);
    // One engine sends both requests, which shows that the salt source is asked again for each
    // translation and not once at construction.
    auto random = engine(appID + "|" + secret, &SigningKit::randomUUID);
    random.translate(hello);
    random.translate(hello);
    auto sent = server.requests();
    // Must hold before the entries are indexed.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].params.find("salt")->second.size(), 36u);
    EXPECT_NE(sent[0].params.find("salt")->second, sent[1].params.find("salt")->second);
    EXPECT_NE(sent[0].params.find("sign")->second, sent[1].params.find("sign")->second);
}

TEST_F(BaiduEngineTest, repliesMapToTextsAndErrors) {
    // A missing or null error_code, "0" and "52000" count as success; another numeric string
    // becomes its own error even beside a translation, and a non-numeric one becomes -1. Status
    // 400 and up wins over the body, while 399 still passes. Several results are joined by line
    // breaks, keeping empty ones, so "" and "乙" give "\n乙"; if nothing but an empty text is left,
    // the reply counts as empty. Rows with neither text nor error hold bodies of the wrong shape
    // or no JSON.
    const std::vector<test::ReplyCase> cases = {
        {Reply::json(200, R"({"error_code":"0","trans_result":[{"src":"hi","dst":"你好"}]})"),
         "你好",
         {}},
        {Reply::json(200, R"({"trans_result":[{"dst":"甲"},{"dst":"乙"}]})"), "甲\n乙", {}},
        {Reply::json(200, R"({"trans_result":[{"dst":""},{"dst":"乙"}]})"), "\n乙", {}},
        {Reply::json(200, R"({"error_code":"52000","trans_result":[{"dst":"好"}]})"), "好", {}},
        {Reply::json(200, R"({"error_code":null,"trans_result":[{"dst":" 好 "}]})"), " 好 ", {}},
        {Reply::json(399, R"({"trans_result":[{"dst":"好"}]})"), "好", {}},
        {Reply::json(200, R"({"error_code":"1001","trans_result":[{"dst":"好"}]})"),
         {},
         CloudEngineError::http(1001)},
        {Reply::json(200, R"({"error_code":"54003","error_msg":"Invalid Access Limit"})"),
         {},
         CloudEngineError::http(54003)},
        {Reply::json(200, R"({"error_code":"-7"})"), {}, CloudEngineError::http(-7)},
        {Reply::json(200, R"({"error_code":"x1"})"), {}, CloudEngineError::http(-1)},
        {Reply::json(200, R"({"error_code":""})"), {}, CloudEngineError::http(-1)},
        {Reply::json(200, R"({"trans_result":[]})"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"from":"en","to":"zh"})"), {}, CloudEngineError::emptyResponse()},
        {Reply::json(200, R"({"trans_result":[{"dst":""}]})"),
         {},
         CloudEngineError::emptyResponse()},
        {Reply::json(400, R"({"trans_result":[{"dst":"好"}]})"), {}, CloudEngineError::http(400)},
        {Reply::json(503, "<html>busy</html>"), {}, CloudEngineError::http(503)},
        {Reply::json(200, R"({"error_code":54001})"), {}, {}},
        {Reply::json(200, R"({"trans_result":[{"src":"hi"}]})"), {}, {}},
        {Reply::json(200, R"({"trans_result":{"dst":"好"}})"), {}, {}},
        {Reply::json(200, R"(["好"])"), {}, {}},
        {Reply::text(200, "not json"), {}, {}},
        {Reply::text(200, ""), {}, {}},
    };
    test::expectReplyCases(server, "GET", path, cases, [&] { return engine().translate(hello); });
    // One request per row, so the engine does not retry, not even after a 503.
    EXPECT_EQ(server.requestCount(), cases.size());
}

TEST_F(BaiduEngineTest, anIncompleteCredentialOrBadEndpointSendsNothing) {
    // Both halves must be present: a bar with nothing before or after it is as incomplete as no
    // bar at all.
    for (std::optional<std::string> credential :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("app-1"), std::optional<std::string>("app-1|"),
          std::optional<std::string>("|s3cret"), std::optional<std::string>("||")})
        EXPECT_EQ(cloudError([&] { engine(credential).translate(hello); }),
                  CloudEngineError::missingKey())
            << credential.value_or("<none>");
    // Plain http to a named host is refused, and so is another scheme even for the local machine.
    // The credential "a|b" is complete, so the address alone decides.
    for (const char* base : {"http://api.fanyi.example.com", "ftp://127.0.0.1", "not a url", ""}) {
        BaiduTranslateEngine bad("cloud.baidu", base, test::fixedCredential("a|b"),
                                 NetworkService::session());
        EXPECT_EQ(cloudError([&] { bad.translate(hello); }), CloudEngineError::badURL()) << base;
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(BaiduEngineTest, privacyModeSendsNothing) {
    // The fake would answer normally, so a request that slipped through would show up as a
    // translation and in the count.
    server.on("GET", path, baiduService);
    test::ScopedPrivacyMode privacy;
    EXPECT_TRUE(test::refusedByPrivacyMode([&] { engine().translate(hello); }));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(BaiduEngineTest, aBaseEndingInASlashIsSentUnchanged) {
    // The base ends in a slash and the path begins with one, so the request goes to
    // "//api/trans/vip/translate". The fake listens only there: if the engine merged the slashes,
    // it would find no handler.
    server.on("GET", std::string("/") + path, baiduService);
    // No salt source is given, so the engine's default is used; the fake accepts any salt that is
    // not empty and matches the signature.
    BaiduTranslateEngine slashed("cloud.baidu", server.baseURL() + "/",
                                 test::fixedCredential(appID + "|" + secret),
                                 NetworkService::session());
    EXPECT_EQ(slashed.translate(hello).text, "你好，世界");
    EXPECT_EQ(server.lastRequest().path, std::string("/") + path);
}
